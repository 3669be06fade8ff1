// A platform that passes every call to another one and fails the k-th file operation: for
// tests that prove a failing disk or a killed process loses nothing. With a working
// directory of its own it also runs a program in another directory than the process's.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform_wrapper.h"

namespace nachspur {

class FaultPlatform : public PlatformWrapper {
 public:
  explicit FaultPlatform(Platform& real) : PlatformWrapper(real) {}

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

  // What it faults: the operations counted above. The files it opens are wrapped, so that
  // their reads, writes and closes are counted too.
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  std::unique_ptr<File> TryOpenRead(const std::string& path) override;
  std::unique_ptr<File> CreateNew(const std::string& path) override;
  FileOwnership OwnershipOf(const std::string& path) override {
    Step("stat", path);
    return PlatformWrapper::OwnershipOf(In(path));
  }
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Replace(const std::string& tmp, const std::string& target) override;
  // An exchange counts as two flushes and a rename; with `refuse_exchange` set the platform
  // has none (after counting them), as a file system without it.
  bool Exchange(const std::string& tmp, const std::string& target) override;
  bool refuse_exchange = false;
  void MakeDirectories(const std::string& dir, unsigned mode) override {
    Step("mkdir", dir);
    PlatformWrapper::MakeDirectories(In(dir), mode);
  }
  // Work files, links and new files put in place.
  void RemoveLeftover(const std::string& path) override;
  bool PlaceNew(const std::string& from, const std::string& to) override;
  std::unique_ptr<File> OpenOutput(const std::string& path) override;
  std::unique_ptr<File> OpenCandidate(const std::string& path) override;

  // Taken from the working directory and passed on as they are, for they are no operations
  // that fail on a disk.
  bool ReadDenied(const std::string& path) override {
    return PlatformWrapper::ReadDenied(In(path));
  }
  bool IsFile(const std::string& path) override { return PlatformWrapper::IsFile(In(path)); }
  bool IsDirectory(const std::string& path) override {
    return PlatformWrapper::IsDirectory(In(path));
  }
  std::vector<std::string> ListDirectory(const std::string& dir) override {
    return PlatformWrapper::ListDirectory(In(dir));
  }
  std::unique_ptr<DirectoryLock> TryLock(const std::string& dir) override {
    return PlatformWrapper::TryLock(In(dir));
  }
  std::unique_ptr<DirectoryLock> WaitLock(const std::string& dir) override {
    return PlatformWrapper::WaitLock(In(dir));
  }
  std::string LinkTarget(const std::string& path) override {
    return PlatformWrapper::LinkTarget(In(path));
  }

  // Variables set here win over those of the wrapped platform.
  std::map<std::string, std::string> env;
  std::optional<std::string> GetEnv(const std::string& name) override {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return PlatformWrapper::GetEnv(name);
  }
  // Everything else (memory, terminals, threads, random seeds, steps) goes to the wrapped
  // platform as it is.

 private:
  std::unique_ptr<File> Wrap(std::unique_ptr<File> f);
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
