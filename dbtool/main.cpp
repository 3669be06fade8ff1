// nachspdb: the database tool's entry.
#include "dbtool/dbtool.h"
#include "support/command_line.h"
#include "support/console.h"
#include "support/curses_screen.h"
#include "support/paths.h"
#include "support/posix_platform.h"
#include "support/process.h"
#include "support/run_error.h"

int main(int argc, char** argv) {
  nachspur::PrepareProcess();
  if (auto code = nachspur::AnswerInfoOption(argc, argv, nachspur::DbToolTitle(),
                                             nachspur::DbToolUsage)) return *code;
  nachspur::PosixPlatform os;
  nachspur::TerminalConsole console;
  auto screen = nachspur::MakeCursesScreen();  // taken over only when DB shows its listing
  try {
    return nachspur::RunDbTool(nachspur::CommandTail(argc, argv), os, console, screen.get());
  } catch (const nachspur::RunError& e) {
    nachspur::ReportRunError(e, console);
    return e.code();
  } catch (const nachspur::ProgramExit& e) {
    return e.code();
  }
}
