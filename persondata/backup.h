// The database as it was before a command of the database tool changed it: NACHSPUR.BAK
// beside the database file, one generation, replaced by each command that changes the
// database. It is always a whole file of its own, never a second name of the database's:
// it is put in place by one rename, either of the old database itself (see
// DatabaseReplacement::CommitKeepingBackup) or of a complete, flushed copy.
#pragma once

#include <string>

#include "platform/platform.h"

namespace nachspur {

inline constexpr const char* kBackupName = "NACHSPUR.BAK";

// NACHSPUR.BAK beside `database_file` (the file the database names, a link followed), in
// whatever case it exists there.
std::string BackupPathBeside(Platform& os, const std::string& database_file);

// Gives `f` the owner, group and permission bits of `as`: the owner first, where the
// process may set it (a refusal keeps the process's, with the group where it may), since a
// change of owner clears the set-user and set-group bits that the mode then sets again.
void GiveOwnership(File& f, const FileOwnership& as);

// Keeps the database `database` as it is now as its backup: a work file beside the file
// it names is filled with its bytes, given its owner, group and mode, flushed and renamed to
// NACHSPUR.BAK. A failure (a full disk) throws with the database untouched, the work file
// removed and an existing backup as it was.
void KeepBackupCopy(Platform& os, const std::string& database);

}  // namespace nachspur
