// A platform that fails the k-th file operation.
#include "testkit/fault_platform.h"

#include <cerrno>

#include "base/run_error.h"

#include "platform/dos_error.h"

namespace nachspur {
namespace {

// Counts the file's operations on its platform; the mapping and its reads are no file
// operations of their own (the file's reads are), and neither are its locks, its age and
// its status.
class FaultFile : public FileWrapper {
 public:
  FaultFile(FaultPlatform& os, std::unique_ptr<File> real)
      : FileWrapper(std::move(real)), os_(os) {}
  std::size_t Read(void* buf, std::size_t n) override {
    os_.Step("read", path());
    return FileWrapper::Read(buf, n);
  }
  std::size_t ReadAhead(void* buf, std::size_t n, std::size_t need) override {
    os_.Step("read", path());
    return target().ReadAhead(buf, n, need);
  }
  std::size_t ReadAt(void* buf, std::size_t n, std::uint64_t pos) override {
    os_.Step("read", path());
    return FileWrapper::ReadAt(buf, n, pos);
  }
  void Write(const void* buf, std::size_t n) override {
    os_.Step("write", path());
    FileWrapper::Write(buf, n);
  }
  std::uint64_t Append(const void* buf, std::size_t n) override {
    os_.Step("write", path());
    return FileWrapper::Append(buf, n);
  }
  void Seek(std::uint64_t pos) override {
    os_.Step("seek", path());
    FileWrapper::Seek(pos);
  }
  void Sync() override {
    os_.Step("fsync", path());
    FileWrapper::Sync();
  }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    os_.Step("close", path());
    FileWrapper::Close();
  }
  bool RenameNew(const std::string& to) override {
    os_.Step("rename", path());
    if (!target().RenameNew(os_.In(to))) return false;
    Renamed(to);
    return true;
  }
  bool RemoveName() override {
    os_.Step("delete", path());
    return FileWrapper::RemoveName();
  }
  void SetMode(unsigned mode) override {
    os_.Step("chmod", path());
    FileWrapper::SetMode(mode);
  }
  bool SetOwner(std::uint32_t uid, std::uint32_t gid) override {
    if (os_.StepOrRefuse("chown", path())) return false;
    return FileWrapper::SetOwner(uid, gid);
  }

 private:
  FaultPlatform& os_;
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
    // Looks ahead without counting: with four operations done and fail_at_ 5, this one is refused.
    // Otherwise the lock is dropped first, since Step takes the same non-recursive mutex and does
    // the counting.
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
  // Null stays null, so the caller of TryOpenRead still sees that nothing was opened.
  if (!f) return f;
  return std::make_unique<FaultFile>(*this, std::move(f));
}

std::unique_ptr<File> FaultPlatform::Open(const std::string& path, OpenMode mode) {
  Step("open", path);
  return Wrap(PlatformWrapper::Open(In(path), mode));
}

// A failed probe open is an expected outcome (a reader that reports "not open"), so it is
// not a place to inject faults; its reads are.
std::unique_ptr<File> FaultPlatform::TryOpenRead(const std::string& path) {
  return Wrap(PlatformWrapper::TryOpenRead(In(path)));
}

std::unique_ptr<File> FaultPlatform::CreateNew(const std::string& path) {
  Step("create", path);
  return Wrap(PlatformWrapper::CreateNew(In(path)));
}

// Like the probe open, a candidate that cannot be opened is an outcome, not a fault.
std::unique_ptr<File> FaultPlatform::OpenCandidate(const std::string& path) {
  return Wrap(PlatformWrapper::OpenCandidate(In(path)));
}

std::unique_ptr<File> FaultPlatform::OpenOutput(const std::string& path) {
  Step("open", path);
  return Wrap(PlatformWrapper::OpenOutput(In(path)));
}

void FaultPlatform::Remove(const std::string& path) {
  Step("delete", path);
  PlatformWrapper::Remove(In(path));
}

void FaultPlatform::Rename(const std::string& from, const std::string& to) {
  Step("rename", from);
  PlatformWrapper::Rename(In(from), In(to));
}

void FaultPlatform::Replace(const std::string& tmp, const std::string& target) {
  Step("fsync", tmp);
  Step("rename", tmp);
  PlatformWrapper::Replace(In(tmp), In(target));
}

bool FaultPlatform::Exchange(const std::string& tmp, const std::string& target) {
  Step("fsync", tmp);
  Step("fsync", target);
  Step("rename", tmp);
  if (refuse_exchange) return false;
  return PlatformWrapper::Exchange(In(tmp), In(target));
}

// Removing a leftover counts as a delete where there is a file to delete.
void FaultPlatform::RemoveLeftover(const std::string& path) {
  if (PlatformWrapper::IsFile(In(path))) Step("delete", path);
  PlatformWrapper::RemoveLeftover(In(path));
}

bool FaultPlatform::PlaceNew(const std::string& from, const std::string& to) {
  Step("fsync", from);
  Step("rename", from);
  return PlatformWrapper::PlaceNew(In(from), In(to));
}

}  // namespace nachspur
