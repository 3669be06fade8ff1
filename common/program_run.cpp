// The end of a program: its exit code from the work's outcome and the state of standard
// output.
#include "common/program_run.h"

#include "platform/terminal_console.h"
#include "base/run_error.h"
#include "common/error_report.h"

namespace nachspur {

int RunProgram(TerminalConsole& console, const std::function<int()>& body, bool with_86) {
  int code = 0;
  try {
    code = body();
  } catch (const RunError& e) {  // the run state, the second-level store first, is released
    ReportRunError(e, console, with_86);  // flushes the console
    if (console.WriteFailed() || console.ReaderGone()) {
      TerminalConsole error = StandardErrorConsole();
      ReportRunError(e, error, with_86);
    }
    return e.code();
  }
  console.Flush();  // what is still buffered may fail only now
  if (console.WriteFailed()) {
    TerminalConsole error = StandardErrorConsole();
    ReportRunError(RunError(101, "write standard output"), error, with_86);
    return 101;
  }
  return code;
}

}  // namespace nachspur
