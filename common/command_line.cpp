// The options every Linux tool answers: --help and --version.
#include "common/command_line.h"

#include <string>

#include "base/console.h"

#include "platform/terminal_console.h"

#include "common/program_run.h"

namespace nachspur {

bool AnswerInfoOption(int argc, char** argv, std::string_view title, void (*usage)(Console&),
                      Console& console) {
  if (argc != 2) return false;
  const std::string option = argv[1];
  if (option == "--version") {
    console.WriteLine(title);
  } else if (option == "--help") {
    usage(console);
  } else {
    return false;
  }
  console.Flush();
  return true;
}

std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view title,
                                    void (*usage)(Console&)) {
  if (argc != 2) return std::nullopt;
  const std::string option = argv[1];
  if (option != "--help" && option != "--version") return std::nullopt;
  TerminalConsole console = StandardOutputConsole();
  // A failed write ends the answer as any run: run-time error 101 on standard error.
  return RunProgram(console, [&] {
    AnswerInfoOption(argc, argv, title, usage, console);
    return 0;
  });
}

}  // namespace nachspur
