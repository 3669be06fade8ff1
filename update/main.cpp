// update: the updater's entry. Its error table has no number 86.
#include "platform/posix_platform.h"
#include "platform/process.h"
#include "platform/terminal_console.h"

#include "common/command_line.h"
#include "common/program_run.h"

#include "update/update.h"

int main(int argc, char** argv) {
  nachspur::PrepareProcess();
  if (auto code = nachspur::AnswerInfoOption(argc, argv, nachspur::UpdateTitle(),
                                             nachspur::UpdateHelp)) return *code;
  nachspur::PosixPlatform os;
  os.SimulateMemory(nachspur::SimulatedMemoryOf(os));
  nachspur::TerminalConsole console(os);
  return nachspur::RunProgram(console, [&] {
    return nachspur::RunUpdate(os, console);
  }, /*with_86=*/false);
}
