// File helpers on top of the platform: existence, deletion, whole-file copy, work files.
#pragma once

#include <memory>
#include <string>

namespace nachspur {

class File;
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

// Creates dir + UNIQUENAME() + ".TMP" with O_EXCL, drawing a new name while one is taken,
// so that no existing file, and no link planted under such a name, is ever opened.
std::unique_ptr<File> CreateWorkFile(Platform& os, const std::string& dir);

// Creates the work file with the fixed name `path` anew: what an interrupted run left under
// that name (a file or a link, dangling or not) is removed first, and O_EXCL keeps a name
// that reappears in between from being opened. A directory there is run-time error 5.
std::unique_ptr<File> CreateFreshWorkFile(Platform& os, const std::string& path);

// The directory part of `path`, ending in '/'; "./" for a bare name.
std::string DirectoryOf(const std::string& path);

}  // namespace nachspur
