// The database tool nachspdb: one maintenance command per run on the database NACHSPUR.DAT
// in the program directory (DB, DELEXC, SORT NAME|MAILER|ADRESSE, IMPORT SL1, DUPEAUTO).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "persondata/config.h"
#include "persondata/database.h"

namespace nachspur {

class Console;
class Screen;

struct DbToolConfig {
  std::string Path;   // the program directory: the database and the work files, ending in '/'
  std::string XPDir;  // the directory named by XP, ending in '/'
};

// Everything one run of the tool holds; RunDbTool owns it.
struct DbTool {
  DbToolConfig Cfg;
  std::string db;  // the database file in Cfg.Path, found whatever its case
  std::vector<TExcludeList> Exclude;
  std::unique_ptr<DirectoryLock> lock;  // held while the command works on the database
  // DB on standard output: the database opened read-only at the start, whose records up to
  // the count tested then are listed after the lock has gone.
  std::optional<TestedDatabase> reading;
};

// The title line "DB-Modul zu Nachspur V2.1", and the usage text that a wrong command and
// --help print.
std::string DbToolTitle();
void DbToolUsage(Console& console);

// Runs the tool with the command tail (" " + the arguments) and returns the exit code.
// `screen` is where DB shows its listing when standard output is a terminal that it can
// drive; without one, and whenever standard output is not such a terminal, the listing goes
// to the console, with the database only read. Fatal errors throw RunError; a refusal (of
// the shared start-up or of a command) is printed and returned as the exit code.
int RunDbTool(const std::string& command_tail, Platform& os, Console& console,
              Screen* screen = nullptr);

}  // namespace nachspur
