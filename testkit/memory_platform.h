// A platform whose files live in memory: for fuzzing and for tests that need knobs a real
// directory lacks. Paths are plain keys; a directory exists when it was added or holds a file.
// A relative path is taken from the platform's own working directory `cwd`, never from the
// process's.
// An open file may be used from another thread than the platform: the files are guarded by
// one lock, which the fields' direct users (tests, between runs) need not take.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace nachspur {

class MemoryPlatform : public Platform {
 public:
  std::map<std::string, std::string> files;  // path -> bytes
  std::set<std::string> directories;         // paths ending in '/'
  std::map<std::string, std::string> env;
  std::string exe_dir = "/prog/";
  // The working directory, ending in '/'; empty: a relative path is a key of its own.
  std::string cwd;
  LocalDate today{1997, 3, 5};
  std::uint64_t free_memory = std::uint64_t{1} << 30;
  std::uint32_t second_level_kb = 65535;

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  std::unique_ptr<File> TryOpenRead(const std::string& path) override;
  std::unique_ptr<File> CreateNew(const std::string& path) override;
  unsigned SetCreateMode(unsigned mode) override { return std::exchange(create_mode, mode); }
  FileOwnership OwnershipOf(const std::string& path) override;
  bool IsFile(const std::string& path) override {
    std::lock_guard lock(files_mutex);
    return files.count(Resolve(path)) > 0;
  }
  bool IsDirectory(const std::string& path) override;
  std::vector<std::string> ListDirectory(const std::string& dir) override;
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Replace(const std::string& tmp, const std::string& target) override {
    Rename(tmp, target);
  }
  // Swaps the two files with all they carry (owner, inode, lock, open files); with
  // `exchange` false the platform has none, as a file system without it.
  bool Exchange(const std::string& tmp, const std::string& target) override;
  bool exchange = true;
  // `path` taken from the working directory: cwd + path less its leading "./", where cwd is
  // set and the path relative.
  std::string Resolve(const std::string& path) const;
  std::optional<std::string> GetEnv(const std::string& name) override;
  // Work files, links and new files put in place. The memory holds no links.
  void RemoveLeftover(const std::string& path) override;
  std::string LinkTarget(const std::string& path) override { return path; }
  bool PlaceNew(const std::string& from, const std::string& to) override;
  std::string ExecutableDir() override { return exe_dir; }
  std::optional<std::string> PasswordHomeDir() override { return password_home; }
  void MakeDirectories(const std::string& dir, unsigned mode) override;
  std::optional<std::string> password_home = "/home/point";
  std::map<std::string, unsigned> directory_modes;  // what MakeDirectories made, by path
  LocalDate Today() override { return today; }
  std::uint64_t FreeMemory() override {
    return free_memory > charged_ ? free_memory - charged_ : 0;
  }
  void Charge(std::uint64_t bytes) override { charged_ += bytes; }
  void Release(std::uint64_t bytes) override { charged_ -= std::min(bytes, charged_); }
  std::uint32_t SecondLevelFreeKB() override { return second_level_kb; }
  bool SecondLevelSharesFreeMemory() override { return second_level_shares_free_memory; }
  bool second_level_shares_free_memory = false;
  unsigned Processors() override { return processors; }
  unsigned processors = 1;
  std::recursive_mutex files_mutex;

  // --- Terminals, threads, random seeds ---
  // The descriptors that count as terminals.
  std::set<int> terminals;
  bool IsTerminal(int fd) override { return terminals.count(fd) > 0; }
  // A thread is a real one, counted in `threads_started`; with `threads_refused` none can be
  // started, as on a system out of threads.
  std::unique_ptr<Thread> StartThread(std::function<void()> work) override;
  bool threads_refused = false;
  unsigned threads_started = 0;
  // The seeds handed out: `random_seed`, then one more at each call, so that a run draws
  // the same names each time.
  std::uint64_t RandomSeed() override { return random_seed++; }
  std::uint64_t random_seed = 1;

  // --- Report files: locks on open files and their age ---
  // Paths whose file lock is held: by an open file of this platform, or put here by a test
  // for a lock that another process holds. With `file_locks` false no file can be locked.
  std::set<std::string> locked_files;
  bool file_locks = true;
  // A file that waits for a lock held here counts in `lock_waits` and calls `lock_wait`
  // with the file's key: it stands for the other process and must let the lock go (take
  // the key out of `locked_files`); a wait that would never end throws std::logic_error.
  std::function<void(const std::string&)> lock_wait;
  int lock_waits = 0;
  // The time of each file's last change: a counter that every creation and write advances;
  // a test may set it. Files without an entry count as 0.
  std::map<std::string, std::int64_t> mtimes;
  std::int64_t clock = 0;
  // --- Owner and permission bits ---
  // Each file's owner and bits; a file without an entry has the process's owner and
  // 0666 less the umask. `created` lists every file CreateNew made with the bits it got.
  std::map<std::string, FileOwnership> ownership;
  std::vector<std::pair<std::string, unsigned>> created;
  unsigned umask = 022;
  unsigned create_mode = 0666;
  std::uint32_t uid = 1000, gid = 1000;  // the process's user and group
  bool may_chown = true;  // false: every SetOwner is refused (EPERM)
  FileOwnership DefaultOwnership() const { return {0666 & ~umask, uid, gid}; }

  // --- Reads and seeks, for tests of code that is handed an open file ---
  // With `record_seeks`, every position sought on each file, by path, in order.
  bool record_seeks = false;
  std::map<std::string, std::vector<std::uint64_t>> seeks;
  // The reads that still succeed on the file of a path; once none are left, every read
  // fails with run-time error 100. A path without an entry never fails.
  std::map<std::string, int> reads_before_failure;

  // The names of the open files, which follow a rename as an open file does.
  std::vector<std::weak_ptr<std::string>> open_names;

  // --- Report files: the program's own files in AUTOEXEC ---
  // OpenCandidate refuses the paths in `not_regular` (a link, a FIFO, a device there); a
  // file's links count 1 unless `link_counts` says otherwise; `euid` is the effective user.
  std::unique_ptr<File> OpenCandidate(const std::string& path) override;
  std::uint32_t EffectiveUser() override { return euid; }
  std::set<std::string> not_regular;
  std::map<std::string, std::uint64_t> link_counts;
  std::uint32_t euid = 1000;
  // Each file's inode: drawn when it is first opened, kept by a rename, dropped by a removal.
  std::uint64_t InodeOf(const std::string& key);
  std::map<std::string, std::uint64_t> inodes;

 private:
  bool ParentExists(const std::string& path);
  std::uint64_t charged_ = 0;
  std::uint64_t next_inode_ = 0;
};

// A file of `bytes`, open for reading, on a platform of its own that records its seeks:
// for tests of code that is handed an open File (the lister's readers).
class OpenMemoryFile {
 public:
  explicit OpenMemoryFile(std::string bytes);
  operator File&() { return *file_; }
  // Every position sought, in order.
  const std::vector<std::uint64_t>& seeks() { return os_.seeks[kPath]; }
  // The reads that still succeed before every further one fails with run-time error 100.
  void FailReadsAfter(int reads) { os_.reads_before_failure[kPath] = reads; }

 private:
  static constexpr const char* kPath = "/mem";
  MemoryPlatform os_;
  std::unique_ptr<File> file_;
};

}  // namespace nachspur
