// The commands of the database tool; each runs after the start-up and returns the exit code.
#pragma once

#include <string>

#include "dbtool/dbtool.h"
#include "persondata/person.h"

namespace nachspur {

class Console;
class Platform;
class Screen;

// DB on a terminal: the listing of every person record, one line each, written to a work
// file in the program directory and shown in the lister; the work file is removed after.
int ListDatabase(DbTool& tool, Platform& os, Screen& screen);
// DB for a reader: the records of the database open in `tool.reading`, up to its count,
// one line each on the console, until the reader has gone. No file is written.
int PrintDatabase(DbTool& tool, Console& console);
// One line of the listing: the trimmed name in 21 columns, "(", the address and ")" in 20
// columns, then, only for a record with a mail program, " ", its name, ":" and the 11 code
// bytes. A byte that would end the line or the text (CR, LF, Ctrl-Z) or a NUL is shown as a
// blank, so that every record is one whole line; all other bytes stay as they are.
std::string ListingLine(const TPerson& p);

// The commands that change the database keep it as it was as NACHSPUR.BAK beside it
// (persondata/backup.h) just before they change it.
// DUPEAUTO: sorts by name, then keeps one record of every run of equal names.
int DupeAuto(DbTool& tool, Platform& os, Console& console);
// DELEXC: removes every record that an EXCLUDE statement matches.
int DelExc(DbTool& tool, Platform& os, Console& console);
// IMPORT SL1: appends the entries of SPURLIST.DAT in the current directory.
int ImportSL1(DbTool& tool, Platform& os, Console& console);

}  // namespace nachspur
