// File helpers on top of the platform: existence, deletion, whole-file copy.
#pragma once

#include <string>

namespace nachspur {

class Platform;

// True when `s` names an existing file: false for directories, names with '*' or '?', and
// the empty text. Never fails.
bool exist(Platform& os, const std::string& s);

// Deletes `s` if it exists; a failing deletion throws RunError.
void Del(Platform& os, const std::string& s);

// Copies `source` to `dest`, appended when `append` and `dest` exists, else replacing it.
// False (and `dest` untouched) when `source` does not exist; other failures throw. `dest` is
// opened without waiting (Platform::OpenOutput): a FIFO without a reader is error 5 at once.
bool FCopy(Platform& os, const std::string& source, const std::string& dest, bool append);

}  // namespace nachspur
