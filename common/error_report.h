// The German report that ends a program after a fatal run-time error, and its error table.
#pragma once

#include <string>

#include "base/run_error.h"

namespace nachspur {

class Console;

// The German text of an error number (CP437), or "- unbekannter Fehler - (N)". The updater
// carries the table without number 86.
std::string ErrorText(int code, bool with_86 = true);

// Writes the empty line, "Fehlerklartext: " + text, and "Runtime error N at PLACE.".
void ReportRunError(const RunError& e, Console& console, bool with_86 = true);

}  // namespace nachspur
