// A new database file that replaces an existing one in one rename.
#include "persondata/replacement.h"

#include "persondata/database.h"
#include "platform/files.h"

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

// The owner first: a change of owner clears the set-user and set-group bits, which the mode
// then sets again as they were. The work file is let go, and with it its lock, only once it
// has replaced the database; flushed to the disk and in place by then, it loses nothing by
// what its close may report, and that close is no step of the command any more.
void DatabaseReplacement::Commit() {
  if (!work_->SetOwner(old_.uid, old_.gid)) work_->SetOwner(File::kKeepId, old_.gid);
  work_->SetMode(old_.mode);
  os_.Replace(work_->path(), target_);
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
  RecordReader in(*database, kPersonSize);
  filter(in, out);
  out.Flush();
  database->Close();
  replacement.Commit();
}

}  // namespace nachspur
