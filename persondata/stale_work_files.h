// The work files with random names that runs of the scanner and the database tool make in
// the program directory (the database's new copy, a new database, the DB command's
// listing), and the removal of those that a killed run left behind.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace nachspur {

class Console;

// The DB command's listing: per record a line of the name in 21 columns, "(", the address
// and ")" in 20 columns, then a blank, the mail program and its code where it has one, and
// CR LF.
inline constexpr std::size_t kListingNameColumns = 21;
inline constexpr std::size_t kListingAddressColumns = 20;

// Eight capital letters A to Y and ".TMP", as the work files are named whatever the case of
// the directory's own name.
bool IsWorkFileName(std::string_view name);

// True when `head`, the first bytes of a file, is what one of these work files holds:
// nothing, the database's version record first, or lines of a listing.
bool IsWorkFileContent(std::string_view head);

// Removes from directory `dir` (ending in '/') the work files that runs of this user left
// there: a regular file with one link, owned by the effective user, that no live run holds
// (it is locked here without waiting; a file system that cannot lock keeps them all) and
// whose content is a work file's. A removal the file system refuses (no write access, a
// read-only file system) leaves the file without a word; any other failure throws.
void RemoveStaleWorkFiles(Platform& os, const std::string& dir);

// Takes the lock of the program directory `dir` (LockProgramDirectory) and, holding it,
// removes the stale work files in it and, where the database is a symbolic link, beside the
// file it names, where its replacements are made.
std::unique_ptr<DirectoryLock> LockProgramDirectoryAndSweep(Platform& os, Console& console,
                                                            const std::string& dir);

}  // namespace nachspur
