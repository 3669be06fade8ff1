// The options every Linux tool answers: --help and --version, given as the only argument.
#pragma once

#include <optional>
#include <string_view>

namespace nachspur {

class Console;

// When the command line is `--help` or `--version` alone: writes the usage text (`usage`) or
// the title line to `console` and returns true. Any other command line: false, nothing written.
bool AnswerInfoOption(int argc, char** argv, std::string_view title, void (*usage)(Console&),
                      Console& console);

// The same on standard output, before anything else is read or written: the exit code when
// the option was answered (0; 101 after the report on standard error where standard output
// could not be written, as a full disk), nullopt when the program is to run as usual.
std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view title,
                                    void (*usage)(Console&));

}  // namespace nachspur
