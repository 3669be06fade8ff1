// A new database file that replaces an existing one in one rename.
#include "persondata/replacement.h"

#include "platform/files.h"

#include "persondata/backup.h"
#include "persondata/database.h"

namespace nachspur {

unsigned PrivateWorkFileMode(const FileOwnership& database) { return database.mode & 0600; }

DatabaseReplacement::DatabaseReplacement(Platform& os, const std::string& target,
                                         const std::string& work_path, OnError on_error)
    : os_(os),
      target_(os.LinkTarget(target)),
      on_error_(on_error),
      old_(os.OwnershipOf(target_)) {
  CreateModeScope private_file(os_, PrivateWorkFileMode(old_));
  work_ = work_path.empty() ? CreateWorkFile(os_, DirectoryOf(target_))
                            : CreateFreshWorkFile(os_, work_path);
}

// Left by an error: the work file goes, and the error that led here is the one reported.
DatabaseReplacement::~DatabaseReplacement() {
  if (done_) return;
  if (on_error_ == OnError::kRemoveWorkFile) {
    try {
      os_.Remove(work_->path());
    } catch (...) {
    }
  }
  try {
    work_->Close();
  } catch (...) {
  }
}

void DatabaseReplacement::WriteVersionRecord() { WriteRecord(*work_, 0, DBVersionstext()); }

// The work file is let go, and with it its lock, only once it has replaced the database;
// flushed to the disk and in place by then, it loses nothing by what its close may report,
// and that close is no step of the command any more.
void DatabaseReplacement::Commit() {
  GiveOwnership(*work_, old_);
  os_.Replace(work_->path(), target_);
  done_ = true;
  work_.reset();
}

// After the exchange the old database lies under the work file's name, and the rename to
// NACHSPUR.BAK replaces the backup before it in one step: at every instant the database is
// the old file or the new one, and NACHSPUR.BAK the backup before, this one or none. A
// rename to the backup that fails exchanges the two files back, so that the command ends
// with the database as it was; the new file then goes as on any error.
void DatabaseReplacement::CommitKeepingBackup() {
  GiveOwnership(*work_, old_);
  const std::string work = work_->path();
  const std::string backup = BackupPathBeside(os_, target_);
  if (!os_.Exchange(work, target_)) {
    KeepBackupCopy(os_, target_);
    Commit();
    return;
  }
  try {
    os_.Replace(work, backup);
  } catch (...) {
    try {
      os_.Exchange(work, target_);
    } catch (...) {
      // The new database stays; the old one under the work file's name is not removed.
      done_ = true;
    }
    throw;
  }
  done_ = true;
  work_.reset();
}

void DatabaseReplacement::Keep() {
  work_->Close();
  done_ = true;
}

void DatabaseReplacement::Abandon() {
  done_ = true;
  os_.Remove(work_->path());
  work_->Close();
}

void RewriteDatabase(Platform& os, const std::string& source, const std::string& target,
                     const std::function<void(RecordReader& in, RecordWriter& out)>& filter) {
  auto database = os.Open(source, OpenMode::kRead);
  DatabaseReplacement replacement(os, target);
  RecordWriter out(replacement.file());
  out.Put(ReadRecord(*database, 0));  // the version record, copied as it stands
  RecordReader in(*database, RecordOffset(1));
  filter(in, out);
  out.Flush();
  database->Close();
  replacement.CommitKeepingBackup();
}

}  // namespace nachspur
