// update: the updater's entry. Its error table has no number 86.
#include "support/command_line.h"
#include "support/console.h"
#include "support/posix_platform.h"
#include "support/process.h"
#include "support/program_run.h"
#include "util/update.h"

// Answers an information option before any platform or console exists, so help needs no database;
// otherwise runs the updater inside RunProgram, with its result as the exit code.
int main(int argc, char** argv) {
  nachspur::PrepareProcess();
  if (auto code = nachspur::AnswerInfoOption(argc, argv, nachspur::UpdateTitle(),
                                             nachspur::UpdateHelp)) return *code;
  nachspur::PosixPlatform os;
  nachspur::TerminalConsole console(os);
  return nachspur::RunProgram(console, [&] {
    return nachspur::RunUpdate(os, console);
  }, /*with_86=*/false);
}
