// Fatal run-time errors: the DOS error number, the failed operation with its file, and the
// German report that ends a program.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace nachspur {

class Console;

// code(): the DOS error number and exit code; what(): the operation and its file, for
// example "open /home/point/xp/AUTOEXEC/KQWHTMZA.ZE2".
class RunError : public std::runtime_error {
 public:
  RunError(int code, const std::string& place) : std::runtime_error(place), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The German text of an error number (CP437), or "- unbekannter Fehler - (N)". The updater
// carries the table without number 86.
std::string ErrorText(int code, bool with_86 = true);

// Writes the empty line, "Fehlerklartext: " + text, and "Runtime error N at PLACE.".
void ReportRunError(const RunError& e, Console& console, bool with_86 = true);

// Maps an errno value to the DOS error number by meaning. `missing_dir` tells, for ENOENT,
// that a directory on the way is missing (3) rather than the file itself (2).
int DosErrorFromErrno(int err, bool missing_dir = false);

// The number for `err` failing operation `op` ("read", "write", "fsync", "close", ...): an I/O
// error is a read error (100) on reads and a write error (101) on writes, flushes and closes.
int DosErrorForOperation(std::string_view op, int err, bool missing_dir = false);

// Throws RunError(DosErrorForOperation(op, err), op + " " + path).
[[noreturn]] void ThrowErrno(int err, std::string_view op, const std::string& path,
                             bool missing_dir = false);

}  // namespace nachspur
