// nachspdb: the database tool's entry.
#include "dbtool/dbtool.h"
#include "support/command_line.h"
#include "support/console.h"
#include "support/curses_screen.h"
#include "support/paths.h"
#include "support/posix_platform.h"
#include "support/process.h"
#include "support/program_run.h"

int main(int argc, char** argv) {
  nachspur::PrepareProcess();
  // A value here means the arguments were answered as an information request; its code ends the
  // program before the console and the screen are built.
  if (auto code = nachspur::AnswerInfoOption(argc, argv, nachspur::DbToolTitle(),
                                             nachspur::DbToolUsage)) return *code;
  nachspur::PosixPlatform os;
  nachspur::TerminalConsole console(os);
  auto screen = nachspur::MakeCursesScreen();  // taken over only when DB shows its listing
  return nachspur::RunProgram(console, [&] {
    // The pointer is only lent: main owns the screen until RunProgram has returned.
    return nachspur::RunDbTool(nachspur::CommandTail(argc, argv), os, console, screen.get());
  });
}
