// How each program's main runs its work and turns the outcome into the exit code, and the
// figures of a smaller machine that the environment may ask it to simulate.
#pragma once

#include <functional>

#include "platform/memory_figures.h"

namespace nachspur {

class Console;
class Platform;
class TerminalConsole;

// The simulated memory of NACHSPUR_FREE_MEMORY (bytes) and NACHSPUR_XMS_KB (KB), read
// through `os`. A value that is no decimal number is reported on `errors`, one line with the
// variable's name and value, and not used; an empty one counts as unset. The programs hand
// the figures to their platform before their work.
SimulatedMemory SimulatedMemoryOf(Platform& os, Console& errors);
// The same, reported on standard error.
SimulatedMemory SimulatedMemoryOf(Platform& os);

// Runs `body`, the program's work, and returns the exit code: the body's result (a refusal
// included), or the number of a RunError after its report on the console (on standard
// error as well where standard output could not take it). When writing to standard output
// failed for another reason than a reader that has gone (a full disk, an I/O error), the
// work is still finished, and the program then ends with run-time error 101 at "write
// standard output", reported on standard error; a RunError of the work itself wins.
int RunProgram(TerminalConsole& console, const std::function<int()>& body, bool with_86 = true);

}  // namespace nachspur
