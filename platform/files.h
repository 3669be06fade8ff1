// File helpers on top of the platform: existence, deletion, work files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nachspur {

class File;
class Platform;

// True when `s` names an existing file: false for directories, names with '*' or '?', and
// the empty text. Never fails.
bool exist(Platform& os, const std::string& s);

// Deletes `s` if it exists; a failing deletion throws RunError.
void Del(Platform& os, const std::string& s);

// A new file and whether it holds its lock (false where the file system cannot lock).
struct LockedNewFile {
  std::unique_ptr<File> file;
  bool locked = false;
};

// Creates the first path `next` gives that is free (O_EXCL, so that no existing file, and
// no link planted under such a name, is ever opened) and locks it at once, without waiting.
// Another run that clears away stale work files may have taken the new file, still empty and
// not yet locked, for one of them and removed it in between: then the lock guards no name
// (kBusy), the file goes, and the next path is tried. The lock is held until the file is
// closed, so that it is kept until the file is removed or renamed.
LockedNewFile CreateLockedFile(Platform& os, const std::function<std::string()>& next);

// Creates dir + UNIQUENAME() + ".TMP" as CreateLockedFile does, drawing a new name while
// one is taken.
std::unique_ptr<File> CreateWorkFile(Platform& os, const std::string& dir);

// The file `path` where it may be a left-over of this user's runs, locked here: a regular
// file with one link, opened without following a link or waiting on it (OpenCandidate),
// owned by the effective user or by `other_owner`, and locked without waiting, its name still
// leading to it. nullptr for anything else: also for a file that a live run holds, and on a
// file system that cannot lock, where a left-over cannot be told from such a file.
std::unique_ptr<File> OpenUnheldOwnFile(Platform& os, const std::string& path,
                                        std::optional<std::uint32_t> other_owner = {});

// Creates the work file with the fixed name `path` anew: what an interrupted run left under
// that name (a file or a link, dangling or not) is removed first, and O_EXCL keeps a name
// that reappears in between from being opened. A directory there is run-time error 5.
std::unique_ptr<File> CreateFreshWorkFile(Platform& os, const std::string& path);

// The directory part of `path`, ending in '/'; "./" for a bare name.
std::string DirectoryOf(const std::string& path);

}  // namespace nachspur
