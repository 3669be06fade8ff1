// The end of a program: its exit code from the work's outcome and the state of standard
// output; and the simulated memory of its environment.
#include "common/program_run.h"

#include <optional>
#include <string>

#include "base/console.h"
#include "base/run_error.h"

#include "platform/platform.h"
#include "platform/terminal_console.h"

#include "common/error_report.h"

namespace nachspur {
namespace {

// The value of a simulated-memory variable; a value that is no number is reported and not
// used. An empty value counts as unset.
std::optional<std::uint64_t> ByteCountVariable(Platform& os, Console& errors,
                                               const std::string& name) {
  const std::optional<std::string> value = os.GetEnv(name);
  if (!value || value->empty()) return std::nullopt;
  auto n = ParseByteCount(*value);
  // CP437: 0x81 is u with diaeresis.
  if (!n) errors.WriteLine(name + ": ung\x81ltiger Wert \"" + *value + "\", wird nicht beachtet");
  return n;
}

}  // namespace

SimulatedMemory SimulatedMemoryOf(Platform& os, Console& errors) {
  SimulatedMemory figures;
  figures.free_bytes = ByteCountVariable(os, errors, "NACHSPUR_FREE_MEMORY");
  figures.second_level_kb = ByteCountVariable(os, errors, "NACHSPUR_XMS_KB");
  return figures;
}

SimulatedMemory SimulatedMemoryOf(Platform& os) {
  // Standard error, set up for a line only when there is one to write.
  class ErrorLines : public Console {
   public:
    void WriteLine(std::string_view cp437) override { StandardErrorConsole().WriteLine(cp437); }
    void Write(std::string_view cp437) override { StandardErrorConsole().Write(cp437); }
    void GotoColumn(int) override {}
    bool IsTerminal() const override { return false; }
  } errors;
  return SimulatedMemoryOf(os, errors);
}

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
