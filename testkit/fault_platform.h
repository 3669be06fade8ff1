// A platform that passes every call to another one and fails the k-th file operation: for
// tests that prove a failing disk or a killed process loses nothing. With a working
// directory of its own it also runs a program in another directory than the process's.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace nachspur {

class FaultPlatform : public Platform {
 public:
  explicit FaultPlatform(Platform& real) : real_(real) {}

  // Relative paths are taken from this directory (ending in '/') before they reach the
  // wrapped platform; empty: they go as they are, to the process's current directory.
  std::string working_dir;
  std::string In(const std::string& path) const {
    return working_dir.empty() || path.starts_with('/') ? path : working_dir + path;
  }

  // Fails operation number `k` (1-based; 0: never) with `err` (ENOSPC, EIO, EACCES, ...).
  // With `crash` set, operation k calls it instead (it is expected not to return).
  void FailAt(long k, int err) { fail_at_ = k; err_ = err; }
  void CrashAt(long k, std::function<void()> crash) { fail_at_ = k; crash_ = std::move(crash); }
  // Fails, besides operation k, every operation that `when` picks by its name and path with
  // `err`: a disk that is full for one file. `when` sees every operation, in order.
  void FailWhere(std::function<bool(std::string_view op, const std::string& path)> when,
                 int err) {
    when_ = std::move(when);
    when_err_ = err;
  }
  // Operations counted so far: open, create, read, write, seek, close, rename, delete, fsync,
  // stat, chmod, chown.
  long operations() const { return count_; }
  // True once the fault has been injected, and the operation it hit ("write", ...).
  bool fired() const { return fired_; }
  const std::string& fired_op() const { return fired_op_; }

  // Counts one operation; fails it if it is the chosen one. Used by the wrapped files too,
  // which may be used from another thread than the platform.
  void Step(std::string_view op, const std::string& path);
  // Counts an operation that may be refused as an outcome (a chown the process may not make):
  // the chosen one with EPERM returns true, with any other error it fails as Step does.
  bool StepOrRefuse(std::string_view op, const std::string& path);

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  std::unique_ptr<File> TryOpenRead(const std::string& path) override;
  std::unique_ptr<File> CreateNew(const std::string& path) override;
  unsigned SetCreateMode(unsigned mode) override { return real_.SetCreateMode(mode); }
  FileOwnership OwnershipOf(const std::string& path) override {
    Step("stat", path);
    return real_.OwnershipOf(In(path));
  }
  bool ReadDenied(const std::string& path) override { return real_.ReadDenied(In(path)); }
  bool IsFile(const std::string& path) override { return real_.IsFile(In(path)); }
  bool IsDirectory(const std::string& path) override { return real_.IsDirectory(In(path)); }
  std::vector<std::string> ListDirectory(const std::string& dir) override {
    return real_.ListDirectory(In(dir));
  }
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Replace(const std::string& tmp, const std::string& target) override;
  // An exchange counts as two flushes and a rename; with `refuse_exchange` set the platform
  // has none (after counting them), as a file system without it.
  bool Exchange(const std::string& tmp, const std::string& target) override;
  bool refuse_exchange = false;
  // Variables set here win over those of the wrapped platform.
  std::map<std::string, std::string> env;
  std::optional<std::string> GetEnv(const std::string& name) override {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return real_.GetEnv(name);
  }
  std::string ExecutableDir() override { return real_.ExecutableDir(); }
  std::optional<std::string> PasswordHomeDir() override { return real_.PasswordHomeDir(); }
  void MakeDirectories(const std::string& dir, unsigned mode) override {
    Step("mkdir", dir);
    real_.MakeDirectories(In(dir), mode);
  }
  LocalDate Today() override { return real_.Today(); }
  std::uint64_t FreeMemory() override { return real_.FreeMemory(); }
  void Charge(std::uint64_t bytes) override { real_.Charge(bytes); }
  void Release(std::uint64_t bytes) override { real_.Release(bytes); }
  std::uint32_t SecondLevelFreeKB() override { return real_.SecondLevelFreeKB(); }
  bool SecondLevelSharesFreeMemory() override { return real_.SecondLevelSharesFreeMemory(); }
  unsigned Processors() override { return real_.Processors(); }
  std::uint64_t ThreadedReadFrom() override { return real_.ThreadedReadFrom(); }
  std::unique_ptr<DirectoryLock> TryLock(const std::string& dir) override {
    return real_.TryLock(In(dir));
  }
  std::unique_ptr<DirectoryLock> WaitLock(const std::string& dir) override {
    return real_.WaitLock(In(dir));
  }
  // Work files, links and new files put in place.
  void RemoveLeftover(const std::string& path) override;
  std::string LinkTarget(const std::string& path) override {
    return real_.LinkTarget(In(path));
  }
  bool PlaceNew(const std::string& from, const std::string& to) override;
  std::unique_ptr<File> OpenOutput(const std::string& path) override;
  std::unique_ptr<File> OpenCandidate(const std::string& path) override;
  std::uint32_t EffectiveUser() override { return real_.EffectiveUser(); }
  void BeginStep() override { real_.BeginStep(); }
  void EndStep() override { real_.EndStep(); }
  // Terminals, threads and random seeds are no file operations: passed on as they are.
  bool IsTerminal(int fd) override { return real_.IsTerminal(fd); }
  std::unique_ptr<Thread> StartThread(std::function<void()> work) override {
    return real_.StartThread(std::move(work));
  }
  std::uint64_t RandomSeed() override { return real_.RandomSeed(); }

 private:
  std::unique_ptr<File> Wrap(std::unique_ptr<File> f);
  Platform& real_;
  long fail_at_ = 0;
  int err_ = 0;
  std::function<void()> crash_;
  std::function<bool(std::string_view op, const std::string& path)> when_;
  int when_err_ = 0;
  std::mutex step_mutex_;
  long count_ = 0;
  bool fired_ = false;
  std::string fired_op_;
};

}  // namespace nachspur
