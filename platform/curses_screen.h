// The terminal as a Screen, drawn with ncursesw.
#pragma once

#include <memory>

#include "platform/screen.h"

namespace nachspur {

// The terminal on standard input and output. Usable tells beforehand whether it can be
// driven (TERM set, known, not "dumb", with cursor addressing); Begin throws RunError 151
// when it cannot all the same. While the screen is taken over, SIGINT, SIGTERM and SIGHUP
// give the terminal back before they end the program. Leaving drops keys typed ahead.
std::unique_ptr<Screen> MakeCursesScreen();

}  // namespace nachspur
