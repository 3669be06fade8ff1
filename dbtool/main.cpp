// nachspdb: the database tool's entry.
#include "platform/curses_screen.h"
#include "platform/posix_platform.h"
#include "platform/process.h"
#include "platform/terminal_console.h"

#include "common/command_line.h"
#include "common/paths.h"
#include "common/program_run.h"

#include "dbtool/dbtool.h"

// Answers an information option before any platform or screen exists; otherwise the platform,
// console and screen are built first, since the lambda given to RunProgram captures them by
// reference. The result of RunProgram becomes the exit code of the process.
int main(int argc, char** argv) {
  nachspur::PrepareProcess();
  if (auto code = nachspur::AnswerInfoOption(argc, argv, nachspur::DbToolTitle(),
                                             nachspur::DbToolUsage)) return *code;
  nachspur::PosixPlatform os;
  os.SimulateMemory(nachspur::SimulatedMemoryOf(os));
  nachspur::TerminalConsole console(os);
  auto screen = nachspur::MakeCursesScreen();  // taken over only when DB shows its listing
  return nachspur::RunProgram(console, [&] {
    return nachspur::RunDbTool(nachspur::CommandTail(argc, argv), os, console, screen.get());
  });
}
