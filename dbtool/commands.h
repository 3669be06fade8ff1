// The commands of the database tool, one row each: its name, the function that runs it after
// the start-up and its lines of the usage text. The dispatch and the usage text both come
// from kCommands; a command is its own file (named after it) and its row here.
#pragma once

#include <string>
#include <string_view>

#include "persondata/person.h"

#include "dbtool/dbtool.h"

namespace nachspur {

class Console;
class Platform;
class Screen;

// What a command is handed; it returns the exit code.
struct CommandCall {
  DbTool& tool;
  Platform& os;
  Console& console;
  Screen* screen;             // where DB shows its listing; nullptr when it prints instead
  std::string_view argument;  // the text after "NAME " of a command that takes one
};

struct DbCommand {
  std::string_view name;
  // True for a command written "NAME <...>": it is chosen by its name and a blank, and the
  // rest of the command line is its argument; otherwise the command line is the name alone.
  bool takes_argument;
  int (*run)(const CommandCall&);
  // The text behind "    NAME <...>   : " in the usage text; each further line after a
  // '\n' is indented under the first.
  std::string_view usage;
};

// DB: the listing of every person record, in the lister on a terminal it can drive,
// otherwise on the console (db.cpp).
int ShowDatabase(const CommandCall& call);
// DELEXC: removes every record that an EXCLUDE statement matches (delexc.cpp).
int DelExc(const CommandCall& call);
// SORT NAME|MAILER|ADRESSE: sorts the database (sort.cpp).
int Sort(const CommandCall& call);
// IMPORT SL1: appends the entries of SPURLIST.DAT in the current directory (import.cpp).
int Import(const CommandCall& call);
// DUPEAUTO: sorts by name, then keeps one record of every run of equal names (dupeauto.cpp).
int DupeAuto(const CommandCall& call);

// The commands that change the database keep it as it was as NACHSPUR.BAK beside it
// (persondata/backup.h) just before they change it. The rows stand in the order of the
// usage text.
inline constexpr DbCommand kCommands[] = {
    {"DB", false, ShowDatabase, "Datenbank-Betrachter starten"},
    {"DELEXC", false, DelExc, "Alle durch EXCLUDE ausgeschlossenen Datens\x84tze l\x94schen"},
    {"SORT", true, Sort, "Datenbank sortieren nach <...>\nM\x94glich ist: NAME, MAILER, ADRESSE"},
    {"IMPORT", true, Import, "Datenbank importieren im Format <...>\nM\x94glich: SL1 - Spurlist 1.0x"},
    {"DUPEAUTO", false, DupeAuto, "Dupes automatisch l\x94schen"},
};

// The command that the command line `s` (trimmed, upper case) names, with its argument;
// nullptr for none.
const DbCommand* FindCommand(std::string_view s, std::string_view& argument);

// The usage text's lines of every command.
void CommandUsage(Console& console);

// One line of the listing: the trimmed name in 21 columns, "(", the address and ")" in 20
// columns, then, only for a record with a mail program, " ", its name, ":" and the 11 code
// bytes. A byte that would end the line or the text (CR, LF, Ctrl-Z) or a NUL is shown as a
// blank, so that every record is one whole line; all other bytes stay as they are.
std::string ListingLine(const TPerson& p);

}  // namespace nachspur
