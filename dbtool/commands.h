// The commands of the database tool; each runs after the start-up and returns the exit code.
#pragma once

#include <string>

#include "dbtool/dbtool.h"
#include "persondata/person.h"

namespace nachspur {

class Console;
class Platform;
class Screen;

// DB: the listing of every person record, one line each, shown in the lister on a terminal
// (when `screen` is given) and written to the console otherwise.
int ListDatabase(DbTool& tool, Platform& os, Console& console, Screen* screen);
// One line of the listing: the trimmed name in 21 columns, "(", the address and ")" in 20
// columns, then, only for a record with a mail program, " ", its name, ":" and the 11 code
// bytes as they stand.
std::string ListingLine(const TPerson& p);

// DUPEAUTO: sorts by name, then keeps one record of every run of equal names.
int DupeAuto(DbTool& tool, Platform& os, Console& console);
// DELEXC: removes every record that an EXCLUDE statement matches.
int DelExc(DbTool& tool, Platform& os, Console& console);
// IMPORT SL1: appends the entries of SPURLIST.DAT in the current directory.
int ImportSL1(DbTool& tool, Platform& os, Console& console);

}  // namespace nachspur
