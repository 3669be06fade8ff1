// nachspur_lister FILE: the lister on its own, for the end-to-end tests. Shows FILE until Esc.
#include "base/run_error.h"

#include "platform/curses_screen.h"
#include "platform/posix_platform.h"
#include "platform/process.h"
#include "platform/terminal_console.h"

#include "common/error_report.h"

#include "dbtool/lister.h"

int main(int argc, char** argv) {
  nachspur::PrepareProcess();
  nachspur::PosixPlatform os;
  nachspur::TerminalConsole console(os);
  if (argc != 2) {
    console.WriteLine("Aufruf: nachspur_lister DATEI");
    return 1;
  }
  std::unique_ptr<nachspur::Screen> screen = nachspur::MakeCursesScreen();
  try {
    nachspur::Listfile(os, *screen, argv[1]);
  } catch (const nachspur::RunError& e) {  // the screen has been given back by now
    nachspur::ReportRunError(e, console);
    return e.code();
  }
  return 0;
}
