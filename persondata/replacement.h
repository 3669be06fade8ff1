// A new database file that replaces an existing one in one rename. The work file is made in
// the directory of the file the database names (a rename cannot cross file systems; a
// symbolic link stays and its target is replaced), created exclusively and readable by its
// owner at most while it is written. Commit gives it the old file's owner, group and
// permission bits, flushes it to the disk and renames it over the old file: until then the
// old database is whole. A replacement that an error ends removes its work file, unless it is
// told to keep it; one that a signal interrupts is removed by the run's work-file clean-up.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

#include "persondata/record_stream.h"

namespace nachspur {

// The bits work files holding a database's records are created with: the database's own,
// but none for the group and others (they are set only when the file is complete).
unsigned PrivateWorkFileMode(const FileOwnership& database);

class DatabaseReplacement {
 public:
  // What an error before the rename leaves: nothing, or the work file as far as it was
  // written (the updater's rule for NACHSPUR.DA$).
  enum class OnError { kRemoveWorkFile, kKeepWorkFile };

  // The replacement of database `target`. Its work file is `work_path` (a fixed name, where
  // a leftover of an interrupted run is removed first), or a random name in the target's
  // directory where `work_path` is empty.
  DatabaseReplacement(Platform& os, const std::string& target, const std::string& work_path = "",
                      OnError on_error = OnError::kRemoveWorkFile);
  ~DatabaseReplacement();
  DatabaseReplacement(const DatabaseReplacement&) = delete;
  DatabaseReplacement& operator=(const DatabaseReplacement&) = delete;

  // The work file until Commit.
  File& file() { return *work_; }
  const std::string& work_path() const { return work_->path(); }
  // Writes the version record of a new database (DBVersionstext) at the work file's start.
  void WriteVersionRecord();

  // Owner and group where the process may set them (a refusal keeps the process's), the
  // permission bits, the flush and the rename. Any other failure throws before the rename.
  void Commit();
  // Commit, keeping the database as it was as NACHSPUR.BAK beside it (persondata/backup.h):
  // the complete new file is exchanged with the database in one step, then the old one
  // renamed to NACHSPUR.BAK; where the file system cannot exchange, a flushed copy of the
  // database becomes NACHSPUR.BAK first and the new file then replaces the database. A
  // backup that cannot be made throws with the database as it was.
  void CommitKeepingBackup();
  // Ends without a replacement, the work file kept under its name for the caller (who then
  // owns it as a work file of the run).
  void Keep();
  // Ends without a replacement, the work file removed; a failing removal throws.
  void Abandon();

 private:
  Platform& os_;
  const std::string target_;  // the file the database names
  const OnError on_error_;
  FileOwnership old_;
  std::unique_ptr<File> work_;
  bool done_ = false;
};

// The rewrite of the database `target` from `source` (the database itself, or a sorted copy
// of it): the version record of `source` is copied as it stands, then `filter` reads the
// persons from `in` and puts those that stay to `out`; the result replaces `target`, which
// is kept as NACHSPUR.BAK (CommitKeepingBackup).
void RewriteDatabase(Platform& os, const std::string& source, const std::string& target,
                     const std::function<void(RecordReader& in, RecordWriter& out)>& filter);

}  // namespace nachspur
