// A platform that fails the k-th file operation.
#include "testkit/fault_platform.h"

#include <cerrno>

#include "base/run_error.h"
#include "platform/dos_error.h"

namespace nachspur {
namespace {

class FaultFile : public File {
 public:
  FaultFile(FaultPlatform& os, std::unique_ptr<File> real)
      : File(real->path()), os_(os), real_(std::move(real)) {}
  std::size_t Read(void* buf, std::size_t n) override {
    os_.Step("read", path());
    return real_->Read(buf, n);
  }
  void Write(const void* buf, std::size_t n) override {
    os_.Step("write", path());
    real_->Write(buf, n);
  }
  std::uint64_t Append(const void* buf, std::size_t n) override {
    os_.Step("write", path());
    return real_->Append(buf, n);
  }
  void Seek(std::uint64_t pos) override {
    os_.Step("seek", path());
    real_->Seek(pos);
  }
  std::uint64_t Tell() override { return real_->Tell(); }
  bool IsRegular() override { return real_->IsRegular(); }
  // The mapping and its reads are no file operations of their own: the file's reads are.
  void MapForReading() override { real_->MapForReading(); }
  std::span<const unsigned char> Mapped() const override { return real_->Mapped(); }
  bool MappingFailed() const override { return real_->MappingFailed(); }
  std::uint64_t Size() override { return real_->Size(); }
  void Sync() override {
    os_.Step("fsync", path());
    real_->Sync();
  }
  void SetMode(unsigned mode) override {
    os_.Step("chmod", path());
    real_->SetMode(mode);
  }
  bool SetOwner(std::uint32_t uid, std::uint32_t gid) override {
    if (os_.StepOrRefuse("chown", path())) return false;
    return real_->SetOwner(uid, gid);
  }
  FileLock TryLockExclusive() override { return real_->TryLockExclusive(); }
  FileLock WaitLockExclusive() override { return real_->WaitLockExclusive(); }
  std::int64_t ModifiedTime() override { return real_->ModifiedTime(); }
  FileStatus Status() override { return real_->Status(); }
  bool RenameNew(const std::string& to) override {
    os_.Step("rename", path());
    if (!real_->RenameNew(os_.In(to))) return false;
    Renamed(to);
    return true;
  }
  bool RemoveName() override {
    os_.Step("delete", path());
    return real_->RemoveName();
  }
  void Truncate(std::uint64_t length) override { real_->Truncate(length); }
  void CutBackOnSignal(std::optional<std::uint64_t> length) override {
    real_->CutBackOnSignal(length);
  }
  void RemoveOnSignalIfEmpty(bool on) override { real_->RemoveOnSignalIfEmpty(on); }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    os_.Step("close", path());
    real_->Close();
  }

 private:
  FaultPlatform& os_;
  std::unique_ptr<File> real_;
  bool closed_ = false;
};

}  // namespace

void FaultPlatform::Step(std::string_view op, const std::string& path) {
  bool at_k = false;
  {
    std::lock_guard lock(step_mutex_);
    ++count_;
    at_k = count_ == fail_at_;
    const bool picked = when_ && when_(op, path);
    if (!at_k && !picked) return;
    fired_ = true;
    fired_op_ = std::string(op);
  }
  if (at_k && crash_) crash_();
  throw RunError(DosErrorForOperation(op, at_k ? err_ : when_err_), std::string(op) + " " + path);
}

bool FaultPlatform::StepOrRefuse(std::string_view op, const std::string& path) {
  if (err_ == EPERM && !crash_) {
    std::lock_guard lock(step_mutex_);
    if (count_ + 1 == fail_at_) {
      ++count_;
      fired_ = true;
      fired_op_ = std::string(op);
      return true;
    }
  }
  Step(op, path);
  return false;
}

std::unique_ptr<File> FaultPlatform::Wrap(std::unique_ptr<File> f) {
  if (!f) return f;
  return std::make_unique<FaultFile>(*this, std::move(f));
}

std::unique_ptr<File> FaultPlatform::Open(const std::string& path, OpenMode mode) {
  Step("open", path);
  return Wrap(real_.Open(In(path), mode));
}

// A failed probe open is an expected outcome (a reader that reports "not open"), so it is
// not a place to inject faults; its reads are.
std::unique_ptr<File> FaultPlatform::TryOpenRead(const std::string& path) {
  return Wrap(real_.TryOpenRead(In(path)));
}

std::unique_ptr<File> FaultPlatform::CreateNew(const std::string& path) {
  Step("create", path);
  return Wrap(real_.CreateNew(In(path)));
}

// Like the probe open, a candidate that cannot be opened is an outcome, not a fault.
std::unique_ptr<File> FaultPlatform::OpenCandidate(const std::string& path) {
  return Wrap(real_.OpenCandidate(In(path)));
}

std::unique_ptr<File> FaultPlatform::OpenOutput(const std::string& path) {
  Step("open", path);
  return Wrap(real_.OpenOutput(In(path)));
}

void FaultPlatform::Remove(const std::string& path) {
  Step("delete", path);
  real_.Remove(In(path));
}

void FaultPlatform::Rename(const std::string& from, const std::string& to) {
  Step("rename", from);
  real_.Rename(In(from), In(to));
}

void FaultPlatform::Replace(const std::string& tmp, const std::string& target) {
  Step("fsync", tmp);
  Step("rename", tmp);
  real_.Replace(In(tmp), In(target));
}

bool FaultPlatform::Exchange(const std::string& tmp, const std::string& target) {
  Step("fsync", tmp);
  Step("fsync", target);
  Step("rename", tmp);
  if (refuse_exchange) return false;
  return real_.Exchange(In(tmp), In(target));
}

// Removing a leftover counts as a delete where there is a file to delete.
void FaultPlatform::RemoveLeftover(const std::string& path) {
  if (real_.IsFile(In(path))) Step("delete", path);
  real_.RemoveLeftover(In(path));
}

bool FaultPlatform::PlaceNew(const std::string& from, const std::string& to) {
  Step("fsync", from);
  Step("rename", from);
  return real_.PlaceNew(In(from), In(to));
}

}  // namespace nachspur
