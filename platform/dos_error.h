// The DOS error numbers of failed system calls: errno mapped by meaning.
#pragma once

#include <string>
#include <string_view>

#include "base/run_error.h"

namespace nachspur {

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
