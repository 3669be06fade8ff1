// The terminal as a Screen, drawn with ncursesw.
#pragma once

#include <memory>

#include "support/screen.h"

namespace nachspur {

// The terminal on standard input and output. Begin throws RunError 151 when the terminal
// cannot be driven (TERM unknown). While the screen is taken over, SIGINT, SIGTERM and
// SIGHUP give the terminal back before they end the program.
std::unique_ptr<Screen> MakeCursesScreen();

}  // namespace nachspur
