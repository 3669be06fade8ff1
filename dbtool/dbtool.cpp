// The database tool's start-up, command line and usage text.
#include "dbtool/dbtool.h"

#include <string_view>

#include "base/console.h"
#include "base/text.h"

#include "platform/files.h"
#include "platform/screen.h"

#include "common/hints.h"
#include "common/paths.h"

#include "persondata/database.h"
#include "persondata/stale_work_files.h"

#include "dbtool/commands.h"

namespace nachspur {
namespace {

constexpr std::size_t kCommandCap = 200;
// The program's name in its hints.
constexpr std::string_view kName = "nachspdb";

// An unset variable is treated like an empty one.
std::string EnvDir(Platform& os, const std::string& name) {
  return DirWithSlash(os.GetEnv(name).value_or(""));
}

}  // namespace

std::string DbToolTitle() { return "DB-Modul zu " + std::string(kProgramVersion); }

void DbToolUsage(Console& console) {
  console.WriteLine("");
  console.WriteLine("***** DB-Modul zu " + RightAlign(kProgramVersion, 42) +
                    RightAlign("*****", 32));
  for (int i = 0; i < 4; ++i) console.WriteLine("");
  console.WriteLine("Aufruf: NACHSPDB <Parameter>  (Beispiel: NACHSPDB DB)");
  for (int i = 0; i < 3; ++i) console.WriteLine("");
  console.WriteLine("Parameter f\x81r Datenbankfunktionen");
  CommandUsage(console);
}

namespace {

int Dispatch(DbTool& tool, Platform& os, Console& console, Screen* screen,
             const std::string& s) {
  std::string_view argument;
  if (const DbCommand* command = FindCommand(s, argument)) {
    return command->run({tool, os, console, screen, argument});
  }
  DbToolUsage(console);
  return 1;
}

}  // namespace

int RunDbTool(const std::string& command_tail, Platform& os, Console& console,
              Screen* screen) {
  DbTool tool;
  tool.Cfg.XPDir = EnvDir(os, "XP");
  tool.Cfg.Path = ProgramDirectory(os);
  const std::string config = LocateConfig(os, tool.Cfg.XPDir, tool.Cfg.Path);
  if (!ReadExcludeConfig(os, console, config, tool.Exclude)) {
    console.WriteLine("CFG-DATEI nicht gefunden (NACHSPUR.CFG)");
    HintConfigNotRead(os, console, kName, ConfigDirectories(tool.Cfg.XPDir, tool.Cfg.Path),
                      config);
    return 1;
  }
  std::string s = UpCases(command_tail);
  TRIM(s);
  s = Cap(s, kCommandCap);
  console.WriteLine("DB-Modul zu " + std::string(kProgramVersion));
  // Decided before anything is opened: the listing for a reader needs no write access.
  const bool print = s == "DB" && (screen == nullptr || !console.IsTerminal() ||
                                   !screen->Usable());
  HintHomeNotDirectory(os, console, kName, tool.Cfg.Path);
  tool.lock = LockProgramDirectoryAndSweep(os, console, tool.Cfg.Path);
  tool.db = DatabasePath(os, tool.Cfg.Path);
  // Created here rather than by the database test, so that a new database is known as one.
  if (!exist(os, tool.db)) {
    CreateDatabaseIfMissing(os, tool.db);
    HintOlderDatabase(os, console, kName, tool.Cfg.Path);
  }
  if (print) {
    OrExit<TestedDatabase> db = OpenAndTestDatabaseForReading(os, console, tool.db);
    if (db.exits()) return db.exit_code();
    tool.reading = std::move(*db);
    tool.lock.reset();  // a slow reader of the listing must not hold up the other programs
  } else {
    const OrExit<std::int64_t> tested = OpenAndTestDatabase(os, console, tool.db);
    if (tested.exits()) return tested.exit_code();
  }
  return Dispatch(tool, os, console, screen, s);
}

}  // namespace nachspur
