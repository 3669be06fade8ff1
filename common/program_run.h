// How each program's main runs its work and turns the outcome into the exit code.
#pragma once

#include <functional>

namespace nachspur {

class TerminalConsole;

// Runs `body`, the program's work, and returns the exit code: the body's result (a refusal
// included), or the number of a RunError after its report on the console (on standard
// error as well where standard output could not take it). When writing to standard output
// failed for another reason than a reader that has gone (a full disk, an I/O error), the
// work is still finished, and the program then ends with run-time error 101 at "write
// standard output", reported on standard error; a RunError of the work itself wins.
int RunProgram(TerminalConsole& console, const std::function<int()>& body, bool with_86 = true);

}  // namespace nachspur
