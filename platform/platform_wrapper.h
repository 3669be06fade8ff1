// Forwarding bases: a platform that passes every call on to another platform, and a file
// that passes every call on to another file. A platform or file that changes only a few of
// the calls (a test's injected faults, a look at what is written) derives from one and
// overrides just those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace nachspur {

// Every method of Platform, in its order, passed on to `target`.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  // The platform the calls go to.
  Platform& target() const { return target_; }

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    return target_.Open(path, mode);
  }
  std::unique_ptr<File> TryOpenRead(const std::string& path) override {
    return target_.TryOpenRead(path);
  }
  std::unique_ptr<File> CreateNew(const std::string& path) override {
    return target_.CreateNew(path);
  }
  unsigned SetCreateMode(unsigned mode) override { return target_.SetCreateMode(mode); }
  FileOwnership OwnershipOf(const std::string& path) override { return target_.OwnershipOf(path); }
  bool ReadDenied(const std::string& path) override { return target_.ReadDenied(path); }
  bool IsFile(const std::string& path) override { return target_.IsFile(path); }
  bool IsDirectory(const std::string& path) override { return target_.IsDirectory(path); }
  std::vector<std::string> ListDirectory(const std::string& dir) override {
    return target_.ListDirectory(dir);
  }
  void Remove(const std::string& path) override { target_.Remove(path); }
  void Rename(const std::string& from, const std::string& to) override {
    target_.Rename(from, to);
  }
  void Replace(const std::string& tmp, const std::string& target) override {
    target_.Replace(tmp, target);
  }
  bool Exchange(const std::string& tmp, const std::string& target) override {
    return target_.Exchange(tmp, target);
  }
  std::optional<std::string> GetEnv(const std::string& name) override {
    return target_.GetEnv(name);
  }
  std::string ExecutableDir() override { return target_.ExecutableDir(); }
  std::optional<std::string> PasswordHomeDir() override { return target_.PasswordHomeDir(); }
  void MakeDirectories(const std::string& dir, unsigned mode) override {
    target_.MakeDirectories(dir, mode);
  }
  LocalDate Today() override { return target_.Today(); }
  bool IsTerminal(int fd) override { return target_.IsTerminal(fd); }
  std::uint64_t FreeMemory() override { return target_.FreeMemory(); }
  void Charge(std::uint64_t bytes) override { target_.Charge(bytes); }
  void Release(std::uint64_t bytes) override { target_.Release(bytes); }
  std::uint32_t SecondLevelFreeKB() override { return target_.SecondLevelFreeKB(); }
  bool SecondLevelSharesFreeMemory() override { return target_.SecondLevelSharesFreeMemory(); }
  unsigned Processors() override { return target_.Processors(); }
  std::unique_ptr<Thread> StartThread(std::function<void()> work) override {
    return target_.StartThread(std::move(work));
  }
  std::uint64_t RandomSeed() override { return target_.RandomSeed(); }
  std::uint64_t ThreadedReadFrom() override { return target_.ThreadedReadFrom(); }
  std::uint64_t MemoWarmUp() override { return target_.MemoWarmUp(); }
  std::unique_ptr<DirectoryLock> TryLock(const std::string& dir) override {
    return target_.TryLock(dir);
  }
  std::unique_ptr<DirectoryLock> WaitLock(const std::string& dir) override {
    return target_.WaitLock(dir);
  }
  void RemoveLeftover(const std::string& path) override { target_.RemoveLeftover(path); }
  std::string LinkTarget(const std::string& path) override { return target_.LinkTarget(path); }
  bool PlaceNew(const std::string& from, const std::string& to) override {
    return target_.PlaceNew(from, to);
  }
  std::unique_ptr<File> OpenOutput(const std::string& path) override {
    return target_.OpenOutput(path);
  }
  std::unique_ptr<File> OpenCandidate(const std::string& path) override {
    return target_.OpenCandidate(path);
  }
  std::uint32_t EffectiveUser() override { return target_.EffectiveUser(); }
  void BeginStep() override { target_.BeginStep(); }
  void EndStep() override { target_.EndStep(); }

 private:
  Platform& target_;
};

// Every method of File, in its order, passed on to the file it owns, but ReadAhead: that is
// File's own, the bytes needed through this wrapper's Read, so that a wrapper that changes
// Read changes every read. Its path() is the name
// it was given (the target's own by default) and follows a RenameNew.
class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target)
      : FileWrapper(std::move(target), std::string()) {}
  // A wrapper that calls the file `path` whatever the target calls it (a path taken from
  // another directory).
  FileWrapper(std::unique_ptr<File> target, std::string path)
      : File(path.empty() ? target->path() : std::move(path)), target_(std::move(target)) {}
  // The file the calls go to.
  File& target() const { return *target_; }

  std::size_t Read(void* buf, std::size_t n) override { return target_->Read(buf, n); }
  bool CanReadAt() override { return target_->CanReadAt(); }
  std::size_t ReadAt(void* buf, std::size_t n, std::uint64_t pos) override {
    return target_->ReadAt(buf, n, pos);
  }
  void Write(const void* buf, std::size_t n) override { target_->Write(buf, n); }
  std::uint64_t Append(const void* buf, std::size_t n) override {
    return target_->Append(buf, n);
  }
  void Seek(std::uint64_t pos) override { target_->Seek(pos); }
  std::uint64_t Tell() override { return target_->Tell(); }
  std::uint64_t Size() override { return target_->Size(); }
  void Sync() override { target_->Sync(); }
  void Close() override { target_->Close(); }
  bool IsRegular() override { return target_->IsRegular(); }
  void MapForReading() override { target_->MapForReading(); }
  std::span<const unsigned char> Mapped() const override { return target_->Mapped(); }
  bool MappingFailed() const override { return target_->MappingFailed(); }
  FileLock TryLockExclusive() override { return target_->TryLockExclusive(); }
  FileLock WaitLockExclusive() override { return target_->WaitLockExclusive(); }
  std::int64_t ModifiedTime() override { return target_->ModifiedTime(); }
  FileStatus Status() override { return target_->Status(); }
  bool RenameNew(const std::string& to) override {
    if (!target_->RenameNew(to)) return false;
    Renamed(to);
    return true;
  }
  bool RemoveName() override { return target_->RemoveName(); }
  void Truncate(std::uint64_t length) override { target_->Truncate(length); }
  void CutBackOnSignal(std::optional<std::uint64_t> length) override {
    target_->CutBackOnSignal(length);
  }
  void RemoveOnSignalIfEmpty(bool on) override { target_->RemoveOnSignalIfEmpty(on); }
  void SetMode(unsigned mode) override { target_->SetMode(mode); }
  bool SetOwner(std::uint32_t uid, std::uint32_t gid) override {
    return target_->SetOwner(uid, gid);
  }

 private:
  std::unique_ptr<File> target_;
};

}  // namespace nachspur
