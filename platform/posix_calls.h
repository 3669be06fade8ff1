// Small helpers around system calls that the POSIX file and the POSIX platform share: the
// error of a failed call, the identity of two stat results, the rename that replaces
// nothing, and the answers of a file system that cannot lock.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace nachspur::posix {

// Throws the RunError of `err` failing `op` on `path`; an ENOENT whose directory part does
// not exist is error 3 (path not found) instead of 2.
[[noreturn]] void Fail(int err, std::string_view op, const std::string& path);

// True when both name the same file (device and inode).
bool SameFile(const struct stat& a, const struct stat& b);

// renameat2 with RENAME_NOREPLACE where the file system has it; else link() and unlink(),
// which fail on an existing name as well; on a file system without hard links a plain
// rename after a look, the best that is left there. 0, or the errno of the failure (EEXIST:
// the name is taken). The caller holds WorkFileMutex().
int RenameNoReplace(const std::string& from, const std::string& to);

// The answers of flock on a file system that cannot lock.
bool LockingUnsupported(int err);

}  // namespace nachspur::posix
