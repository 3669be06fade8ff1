// The real platform: every operating-system call of the programs is made here.
#include "platform/posix_platform.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "platform/terminal_console.h"
#include "base/run_error.h"
#include "platform/dos_error.h"
#include "platform/work_files.h"

namespace nachspur {
namespace {

// True when the directory part of `path` does not exist (ENOENT then means error 3).
bool ParentMissing(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  return ::stat(path.substr(0, slash).c_str(), &st) != 0;
}

[[noreturn]] void Fail(int err, std::string_view op, const std::string& path) {
  ThrowErrno(err, op, path, err == ENOENT && ParentMissing(path));
}

// --- Pages of a mapping that cannot be read ---
//
// A read of a mapped page that its file no longer holds (another program shortened the file)
// or that the disk cannot give raises SIGBUS. For the ranges watched here the handler puts a
// page of zeros in its place and marks the range, so that the read goes on and its reader,
// who asks MappedPagesLost after reading, ends with a read error instead of a bare signal.
// A SIGBUS anywhere else gets the action that was in place before.
struct MappedRange {
  std::atomic<std::uintptr_t> begin{0}, end{0};
  std::atomic<bool> lost{false};
};
constexpr int kMappedRanges = 16;
MappedRange g_ranges[kMappedRanges];
std::uintptr_t g_page_size = 4096;
struct sigaction g_bus_before;

void OnBusError(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappedRange& r : g_ranges) {
    if (at < r.begin.load() || at >= r.end.load()) continue;
    void* page = reinterpret_cast<void*>(at & ~(g_page_size - 1));
    if (::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      r.lost.store(true);
      errno = saved;
      return;
    }
  }
  if ((g_bus_before.sa_flags & SA_SIGINFO) != 0 && g_bus_before.sa_sigaction != nullptr) {
    g_bus_before.sa_sigaction(sig, info, context);
  } else {
    ::sigaction(sig, &g_bus_before, nullptr);  // the access, made again, meets it
  }
  errno = saved;
}

std::mutex& RangesMutex() {
  static std::mutex m;
  return m;
}

// Watches [p, p + length); the entry's number, or -1 when every entry is taken.
int WatchMappedRange(void* p, std::uint64_t length) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) {
      g_page_size = static_cast<std::uintptr_t>(page);
    }
    struct sigaction sa = {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_bus_before);
  });
  std::lock_guard hold(RangesMutex());
  for (int k = 0; k < kMappedRanges; ++k) {
    MappedRange& r = g_ranges[k];
    if (r.end.load() != 0) continue;
    r.lost.store(false);
    r.end.store(reinterpret_cast<std::uintptr_t>(p) + length);
    r.begin.store(reinterpret_cast<std::uintptr_t>(p));
    return k;
  }
  return -1;
}

void ForgetMappedRange(int k) {
  std::lock_guard hold(RangesMutex());
  g_ranges[k].begin.store(0);
  g_ranges[k].end.store(0);
}

// Called after reading the range: the fence keeps the compiler from asking before the read.
bool MappedPagesLost(int k) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return g_ranges[k].lost.load(std::memory_order_relaxed);
}

// A regular file keeps its position itself once it was set: reads and writes then go to
// that position with pread and pwrite, so that a seek costs no call of its own (the
// database's record rewrites are a seek and a write each). Other files use the descriptor's
// position throughout.
class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : File(std::move(path)), fd_(fd) {
    struct stat st;
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  ~PosixFile() override {
    Unmap();
    DropCare();
    if (append_fd_ >= 0) ::close(append_fd_);
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t Read(void* buf, std::size_t n) override {
    Check("read");
    std::size_t done = 0;
    while (done < n) {
      char* to = static_cast<char*>(buf) + done;
      ssize_t r = at_ ? ::pread(fd_, to, n - done, static_cast<off_t>(*at_ + done))
                      : ::read(fd_, to, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail(errno, "read", path());
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    if (at_) *at_ += done;
    return done;
  }

  // A write to a file on a disk is made under the lock that a terminating signal's clean-up
  // takes first, so that such a signal cannot end the process in the middle of the call (it
  // could between two pages), and its cut-back of an appended file comes between two writes;
  // a pipe's write, which may wait for its reader, is not.
  void Write(const void* buf, std::size_t n) override {
    Check("write");
    std::unique_lock whole(WorkFileMutex(), std::defer_lock);
    if (regular_) whole.lock();
    std::size_t done = 0;
    while (done < n) {
      const char* from = static_cast<const char*>(buf) + done;
      ssize_t r = at_ ? ::pwrite(fd_, from, n - done, static_cast<off_t>(*at_ + done))
                      : ::write(fd_, from, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail(errno, "write", path());
      }
      if (r == 0) throw RunError(101, "write " + path());
      done += static_cast<std::size_t>(r);
    }
    if (at_) {
      // Bytes written on from the mapped ones leave no hole behind them: the mapping shows
      // them as well.
      if (*at_ <= mapped_end_ && *at_ + done > mapped_end_) {
        mapped_end_ = std::min<std::uint64_t>(*at_ + done, map_length_);
      }
      *at_ += done;
    }
  }

  std::uint64_t Append(const void* buf, std::size_t n) override;

  void MapForReading() override;
  std::span<const unsigned char> Mapped() const override {
    return {map_, static_cast<std::size_t>(mapped_end_)};
  }
  bool MappingFailed() const override { return map_ != nullptr && MappedPagesLost(range_); }

  void Seek(std::uint64_t pos) override {
    Check("seek");
    if (regular_ && pos <= kMaxOffset) {
      at_ = pos;
      return;
    }
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) Fail(errno, "seek", path());
    at_.reset();
  }

  bool IsRegular() override { return regular_; }

  FileLock TryLockExclusive() override;
  FileLock WaitLockExclusive() override;
  std::int64_t ModifiedTime() override;
  FileStatus Status() override;
  bool RenameNew(const std::string& to) override;
  bool RemoveName() override;
  void Truncate(std::uint64_t length) override;
  void CutBackOnSignal(std::optional<std::uint64_t> length) override;
  void RemoveOnSignalIfEmpty(bool on) override;

  void SetMode(unsigned mode) override {
    Check("chmod");
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) Fail(errno, "chmod", path());
  }
  bool SetOwner(std::uint32_t uid, std::uint32_t gid) override {
    Check("chown");
    if (::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0) return true;
    if (errno == EPERM) return false;
    Fail(errno, "chown", path());
  }

  std::uint64_t Tell() override {
    Check("seek");
    if (at_) return *at_;
    off_t r = ::lseek(fd_, 0, SEEK_CUR);
    if (r < 0) Fail(errno, "seek", path());
    return static_cast<std::uint64_t>(r);
  }
  // Where the position is kept here, the size is where the descriptor's end lies: a stat
  // would mark the file's times as looked at, and the file system then stamps the next write
  // with a fine-grained time, which writes the inode and makes a record's write three times
  // as dear (a record's rewrite asks after each).
  std::uint64_t Size() override {
    Check("size");
    if (at_) {
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      if (end < 0) Fail(errno, "size", path());
      return static_cast<std::uint64_t>(end);
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) Fail(errno, "size", path());
    return static_cast<std::uint64_t>(st.st_size);
  }

  void Sync() override {
    Check("fsync");
    if (::fsync(fd_) != 0) {
      Fail(errno, "fsync", path());
    }
  }

  void Close() override {
    if (fd_ < 0) return;
    Unmap();
    DropCare();
    if (append_fd_ >= 0) ::close(append_fd_);
    append_fd_ = -1;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      Fail(errno, "close", path());
    }
  }

 private:
  static constexpr std::uint64_t kMaxOffset = std::numeric_limits<off_t>::max() / 2;

  void Check(std::string_view op) {
    if (fd_ < 0) throw RunError(103, std::string(op) + " " + path());
  }
  void Unmap() {
    if (map_ == nullptr) return;
    ForgetMappedRange(range_);
    ::munmap(map_, map_length_);
    map_ = nullptr;
    map_length_ = mapped_end_ = 0;
  }
  void DropCare();
  // flock(operation) with the look at the name of TryLockExclusive.
  FileLock Lock(int operation);

  int fd_;
  bool regular_ = false;
  // Append's descriptor of the same file, opened with O_APPEND when first needed: -1 before,
  // -2 where it could not be opened (Append then sets O_APPEND on fd_ around its write).
  int append_fd_ = -1;
  std::optional<std::uint64_t> at_;  // the position, when kept here
  // The mapping of MapForReading: map_length_ bytes of address space from the file's start,
  // of which the first mapped_end_ are bytes the file holds (written without a hole before
  // them); range_ is its entry among the ranges a lost page may lie in.
  unsigned char* map_ = nullptr;
  std::uint64_t map_length_ = 0;
  std::uint64_t mapped_end_ = 0;
  int range_ = -1;
  // What a terminating signal does with the file (CutBackOnSignal, RemoveOnSignalIfEmpty).
  bool cut_back_ = false;
  bool remove_if_empty_ = false;
};

// The kernel finds the end and writes there in one step, under the file's own lock, so the
// bytes land at the end even where another program has just shortened the file; the
// descriptor's position behind them tells where that was. The descriptor is one of its own
// (opened again through /proc/self/fd, so that it is the same file whatever its name leads
// to now), because O_APPEND makes every positioned write of a descriptor an append as well.
// Without /proc the flag is set on the file's descriptor for the one write.
std::uint64_t PosixFile::Append(const void* buf, std::size_t n) {
  Check("write");
  if (!regular_) return File::Append(buf, n);
  std::lock_guard whole(WorkFileMutex());
  if (append_fd_ == -1) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    append_fd_ = ::open(self.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (append_fd_ < 0) append_fd_ = -2;
  }
  const int fd = append_fd_ >= 0 ? append_fd_ : fd_;
  int flags = 0;
  if (fd == fd_) {
    flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_APPEND) != 0) Fail(errno, "write", path());
  }
  std::size_t done = 0;
  int err = 0;
  while (done < n && err == 0) {
    const ssize_t r = ::write(fd, static_cast<const char*>(buf) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    if (r == 0) err = -1;
    if (r > 0) done += static_cast<std::size_t>(r);
  }
  const off_t end = err == 0 ? ::lseek(fd, 0, SEEK_CUR) : 0;
  if (err == 0 && end < 0) err = errno;
  if (fd == fd_) ::fcntl(fd_, F_SETFL, flags);
  if (err == -1) throw RunError(101, "write " + path());
  if (err != 0) Fail(err, "write", path());
  const std::uint64_t at = static_cast<std::uint64_t>(end) - n;
  if (at <= mapped_end_ && at + n > mapped_end_) {
    mapped_end_ = std::min<std::uint64_t>(at + n, map_length_);
  }
  at_ = at + n;
  return at;
}

// The address space reaches past the file's end for the records appended meanwhile; only
// bytes the file holds are read.
void PosixFile::MapForReading() {
  if (fd_ < 0 || !regular_ || map_ != nullptr) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || st.st_size <= 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t length = size + size / 2 + (std::uint64_t{1} << 20);
  if (length > kMaxOffset) return;
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return;
  range_ = WatchMappedRange(p, length);
  if (range_ < 0) {
    ::munmap(p, length);
    return;
  }
  map_ = static_cast<unsigned char*>(p);
  map_length_ = length;
  mapped_end_ = size;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return O_RDONLY;
    case OpenMode::kReadWrite: return O_RDWR;
    case OpenMode::kCreate: return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

// Refuses directories: reading one would fail later with a confusing error.
int OpenRegular(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// The first bytes (up to 8 KB) of a small file of the system's, or nothing where it cannot be
// read. Read with plain calls: the run needs nothing else of the stream library, whose set-up
// the first stream of a run pays for.
std::optional<std::string> ReadSystemFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  PosixFile f(fd, path);
  std::string text(8192, '\0');
  try {
    text.resize(f.Read(text.data(), text.size()));
  } catch (const RunError&) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::uint64_t> MemAvailable() {
  const std::optional<std::string> meminfo = ReadSystemFile("/proc/meminfo");
  return meminfo ? MemAvailableOf(*meminfo) : std::nullopt;
}

// The lowest cgroup limit minus what the group uses, where a limit is set.
std::optional<std::uint64_t> CgroupRoom() {
  auto read_num = [](const char* file) -> std::optional<std::uint64_t> {
    const std::optional<std::string> text = ReadSystemFile(file);
    if (!text) return std::nullopt;
    const std::size_t end = text->find_first_of(" \t\n");
    const std::string s = text->substr(0, end);
    if (s.empty() || s == "max") return std::nullopt;
    return ParseByteCount(s);
  };
  auto limit = read_num("/sys/fs/cgroup/memory.max");
  if (!limit) return std::nullopt;
  auto used = read_num("/sys/fs/cgroup/memory.current").value_or(0);
  return *limit > used ? *limit - used : 0;
}

// flock on the directory itself: no lock file is left in the user's directory, and the
// kernel lets the lock go when the process ends, however it ends.
class FlockLock : public DirectoryLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

// The answers of flock on a file system that cannot lock.
bool LockingUnsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

}  // namespace

// Where the directory cannot be opened for the lock (an execute-only directory) or its file
// system cannot lock, the program runs without the lock: that is all such a place allows.
std::unique_ptr<DirectoryLock> PosixPlatform::Flock(const std::string& dir, bool wait) {
  HandleTerminatingSignals();  // a run that waits here, or works under the lock, can be ended
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES) return std::make_unique<DirectoryLock>();
    Fail(errno, "open", dir);
  }
  for (;;) {
    const int err = LockDescriptor(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    if (err == 0) return std::make_unique<FlockLock>(fd);
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK && !wait) return nullptr;
    if (LockingUnsupported(err)) return std::make_unique<DirectoryLock>();
    Fail(err, "lock", dir);
  }
}

int PosixPlatform::LockDescriptor(int fd, int operation) {
  return ::flock(fd, operation) == 0 ? 0 : errno;
}

// --- Report files: locks on open files, their age, the output file ---

namespace {

FileLock PosixFile::TryLockExclusive() { return Lock(LOCK_EX | LOCK_NB); }

// The wait happens outside the registry's lock, so that the signal thread can end the run
// meanwhile.
FileLock PosixFile::WaitLockExclusive() {
  HandleTerminatingSignals();
  return Lock(LOCK_EX);
}

FileLock PosixFile::Lock(int operation) {
  Check("lock");
  while (::flock(fd_, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return FileLock::kBusy;
    // NFS refuses a lock on a file opened for reading with EBADF.
    if (LockingUnsupported(errno) || errno == EBADF) return FileLock::kUnsupported;
    Fail(errno, "lock", path());
  }
  // The holder before may have removed or replaced the file just before it let go: then
  // this lock guards a file nobody will find again.
  struct stat mine, named;
  if (::fstat(fd_, &mine) != 0 || ::stat(path().c_str(), &named) != 0 || mine.st_nlink == 0 ||
      mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    ::flock(fd_, LOCK_UN);
    return FileLock::kBusy;
  }
  return FileLock::kLocked;
}

std::int64_t PosixFile::ModifiedTime() {
  Check("size");
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail(errno, "size", path());
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// --- Report files: the program's own files in AUTOEXEC ---

// renameat2 with RENAME_NOREPLACE where the file system has it; else link() and unlink(),
// which fail on an existing name as well; on a file system without hard links a plain
// rename after a look, the best that is left there. 0, or the errno of the failure (EEXIST:
// the name is taken). The caller holds WorkFileMutex().
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  if (err != EPERM && err != EOPNOTSUPP) return err;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileStatus PosixFile::Status() {
  Check("stat");
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail(errno, "stat", path());
  return {S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_nlink),
          static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size)};
}

bool PosixFile::RenameNew(const std::string& to) {
  Check("rename");
  std::lock_guard hold(WorkFileMutex());
  const int err = RenameNoReplace(path(), to);
  if (err == EEXIST) return false;
  if (err != 0) Fail(err, "rename", path());
  DropWorkFile(path());
  Renamed(to);
  if (remove_if_empty_) AddRemoveIfEmpty(fd_, to);
  return true;
}

// Whatever the name leads to now, it is no work file of this run any more.
bool PosixFile::RemoveName() {
  Check("delete");
  std::lock_guard hold(WorkFileMutex());
  struct stat mine, named;
  if (::fstat(fd_, &mine) != 0) Fail(errno, "delete", path());
  bool removed = false;
  if (::lstat(path().c_str(), &named) != 0) {
    if (errno != ENOENT) Fail(errno, "delete", path());
  } else if (SameFile(mine, named)) {
    removed = ::unlink(path().c_str()) == 0;
    if (!removed && errno != ENOENT) Fail(errno, "delete", path());
  }
  DropWorkFile(path());
  return removed;
}

void PosixFile::Truncate(std::uint64_t length) {
  Check("write");
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) Fail(errno, "write", path());
}

void PosixFile::CutBackOnSignal(std::optional<std::uint64_t> length) {
  Check("write");
  std::lock_guard hold(WorkFileMutex());
  HandleTerminatingSignals();
  cut_back_ = length.has_value();
  if (cut_back_) {
    AddCutBack(fd_, *length);
  } else {
    DropSignalCare(fd_);
  }
}

void PosixFile::RemoveOnSignalIfEmpty(bool on) {
  Check("write");
  std::lock_guard hold(WorkFileMutex());
  HandleTerminatingSignals();
  remove_if_empty_ = on;
  if (on) {
    AddRemoveIfEmpty(fd_, path());
  } else {
    DropSignalCare(fd_);
  }
}

void PosixFile::DropCare() {
  if (!cut_back_ && !remove_if_empty_) return;
  std::lock_guard hold(WorkFileMutex());
  DropSignalCare(fd_);
  cut_back_ = remove_if_empty_ = false;
}

}  // namespace

// Only a regular file with one link is opened: the entry is looked at first, so that a
// FIFO, a device or a socket is never opened at all, and the open refuses a link planted
// meanwhile (O_NOFOLLOW) and waits on nothing (O_NONBLOCK); what it opened must be the entry
// looked at.
std::unique_ptr<File> PosixPlatform::OpenCandidate(const std::string& path) {
  struct stat named, opened;
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !SameFile(named, opened)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, path);
}

std::uint32_t PosixPlatform::EffectiveUser() { return static_cast<std::uint32_t>(::geteuid()); }

void PosixPlatform::BeginStep() { WorkFileMutex().lock(); }
void PosixPlatform::EndStep() { WorkFileMutex().unlock(); }

// Opened with O_NONBLOCK, so that a FIFO without a reader fails at once (ENXIO) instead of
// waiting for one; then the flag is cleared, so that the writes wait for a slow reader as
// on any pipe. A socket cannot be opened (ENXIO), a directory not for writing (EISDIR).
// Without O_TRUNC: another run may be writing the file under its lock.
std::unique_ptr<File> PosixPlatform::OpenOutput(const std::string& path) {
  const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_CREAT;
  int fd = OpenRegular(path, flags);
  if (fd < 0) Fail(errno, "open", path);
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    Fail(err, "open", path);
  }
  return std::make_unique<PosixFile>(fd, path);
}

std::unique_ptr<DirectoryLock> PosixPlatform::TryLock(const std::string& dir) {
  return Flock(dir, false);
}

std::unique_ptr<DirectoryLock> PosixPlatform::WaitLock(const std::string& dir) {
  return Flock(dir, true);
}

std::optional<std::uint64_t> MemAvailableOf(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  for (std::size_t at = 0; at < meminfo.size();) {
    const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    const std::string digits(line.substr(0, line.find_first_not_of("0123456789")));
    const std::optional<std::uint64_t> kb = ParseByteCount(digits);
    if (!kb || *kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParseByteCount(const std::string& text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (kMax - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

namespace {

// The value of a simulated-memory variable; a value that is no number is reported once and
// not used. An empty value counts as unset.
std::optional<std::uint64_t> ByteCountVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !*value) return std::nullopt;
  auto n = ParseByteCount(value);
  // CP437: 0x81 is u with diaeresis.
  if (!n) WriteErrorLine(name + ": ung\x81ltiger Wert \"" + value + "\", wird nicht beachtet");
  return n;
}

}  // namespace

PosixPlatform::PosixPlatform() {
  simulated_free_ = ByteCountVariable("NACHSPUR_FREE_MEMORY");
  if (auto kb = ByteCountVariable("NACHSPUR_XMS_KB")) {
    simulated_xms_kb_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(*kb, 65535));
  }
}

std::unique_ptr<File> PosixPlatform::Open(const std::string& path, OpenMode mode) {
  int fd = OpenRegular(path, OpenFlags(mode));
  if (fd < 0) Fail(errno, "open", path);
  return std::make_unique<PosixFile>(fd, path);
}

std::unique_ptr<File> PosixPlatform::TryOpenRead(const std::string& path) {
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd, path);
}

// A file created here is a work file of the run until it is renamed, replaced, placed or
// removed; the registration is one step with the call, for the signal thread's clean-up.
std::unique_ptr<File> PosixPlatform::CreateNew(const std::string& path) {
  HandleTerminatingSignals();  // before the first work file exists
  std::lock_guard hold(WorkFileMutex());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(create_mode_));
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    Fail(errno, "create", path);
  }
  AddWorkFile(path);
  return std::make_unique<PosixFile>(fd, path);
}

unsigned PosixPlatform::SetCreateMode(unsigned mode) {
  std::lock_guard hold(WorkFileMutex());
  return std::exchange(create_mode_, mode);
}

FileOwnership PosixPlatform::OwnershipOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) Fail(errno, "stat", path);
  return {static_cast<unsigned>(st.st_mode & 07777), static_cast<std::uint32_t>(st.st_uid),
          static_cast<std::uint32_t>(st.st_gid)};
}

// O_NONBLOCK: a FIFO without a writer opens at once instead of waiting for one.
bool PosixPlatform::ReadDenied(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES;
}

bool PosixPlatform::IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PosixPlatform::IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> PosixPlatform::ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

void PosixPlatform::Remove(const std::string& path) {
  std::lock_guard hold(WorkFileMutex());
  if (::unlink(path.c_str()) != 0) Fail(errno, "delete", path);
  DropWorkFile(path);
}

// A work file renamed is no longer one: the name it gets is meant to stay.
void PosixPlatform::Rename(const std::string& from, const std::string& to) {
  std::lock_guard hold(WorkFileMutex());
  if (::rename(from.c_str(), to.c_str()) != 0) Fail(errno, "rename", from);
  DropWorkFile(from);
}

namespace {

void SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(errno, "open", path);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) Fail(err, "fsync", path);
}

void SyncDirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // the rename is done; a directory that cannot be synced loses nothing
    ::close(dfd);
  }
}

}  // namespace

void PosixPlatform::Replace(const std::string& tmp, const std::string& target) {
  SyncFile(tmp);
  Rename(tmp, target);
  SyncDirectoryOf(target);
}

// The name `tmp` stays registered: whatever it names now is a work file of the run. The old
// file is flushed too, so that what follows the exchange (its rename) is quick.
bool PosixPlatform::Exchange(const std::string& tmp, const std::string& target) {
  SyncFile(tmp);
  SyncFile(target);
  {
    std::lock_guard hold(WorkFileMutex());
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      const int err = errno;
      if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return false;
      Fail(err, "rename", tmp);
    }
  }
  SyncDirectoryOf(target);
  return true;
}

// Work files, links and new files put in place.

void PosixPlatform::RemoveLeftover(const std::string& path) {
  std::lock_guard hold(WorkFileMutex());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail(errno, "delete", path);
  DropWorkFile(path);
}

std::string PosixPlatform::LinkTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string to(PATH_MAX, '\0');
    ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    if (n <= 0) return at;
    to.resize(static_cast<std::size_t>(n));
    if (to.front() != '/') {
      auto slash = at.rfind('/');
      if (slash != std::string::npos) to = at.substr(0, slash + 1) + to;
    }
    at = std::move(to);
  }
  return path;  // a loop of links: opening it reports the error
}

// Without replacing anything, as RenameNoReplace does it.
bool PosixPlatform::PlaceNew(const std::string& from, const std::string& to) {
  SyncFile(from);
  {
    std::lock_guard hold(WorkFileMutex());
    const int err = RenameNoReplace(from, to);
    if (err == EEXIST) return false;
    if (err != 0) Fail(err, "rename", from);
    DropWorkFile(from);
  }
  SyncDirectoryOf(to);
  return true;
}

std::optional<std::string> PosixPlatform::GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string PosixPlatform::ExecutableDir() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "./";
  buf.resize(static_cast<std::size_t>(n));
  auto slash = buf.rfind('/');
  return slash == std::string::npos ? "./" : buf.substr(0, slash + 1);
}

std::optional<std::string> PosixPlatform::PasswordHomeDir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

void PosixPlatform::MakeDirectories(const std::string& dir, unsigned mode) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Each prefix in turn, from the top; an existing one (a directory or a link to one) is
  // passed over.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      Fail(errno, "mkdir", prefix);
    }
    if (end == std::string::npos) break;
  }
  if (!IsDirectory(path)) Fail(ENOTDIR, "mkdir", path);
}

LocalDate PosixPlatform::Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool DescriptorIsTerminal(int fd) { return ::isatty(fd) == 1; }

bool PosixPlatform::IsTerminal(int fd) { return DescriptorIsTerminal(fd); }

namespace {

class PosixThread : public Thread {
 public:
  explicit PosixThread(std::function<void()> work) : thread_(std::move(work)) {}
  ~PosixThread() override { Join(); }
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Thread> StartSystemThread(std::function<void()> work) {
  return std::make_unique<PosixThread>(std::move(work));
}

std::unique_ptr<Thread> PosixPlatform::StartThread(std::function<void()> work) {
  HandleTerminatingSignals();  // the new thread inherits the blocked signals
  return StartSystemThread(std::move(work));
}

std::uint64_t PosixPlatform::RandomSeed() {
  std::random_device entropy;
  return (std::uint64_t{entropy()} << 32) ^ entropy();
}

std::uint64_t PosixPlatform::FreeMemory() {
  std::uint64_t base;
  if (simulated_free_) {
    base = *simulated_free_;
  } else {
    // Learnt once, at the first question; from then on only the charges move it.
    if (!system_free_) {
      std::uint64_t room = MemAvailable().value_or(std::uint64_t{1} << 30);
      if (auto limit = CgroupRoom()) room = std::min(room, *limit);
      system_free_ = room;
    }
    base = *system_free_;
  }
  return base > charged_ ? base - charged_ : 0;
}

std::uint32_t PosixPlatform::SecondLevelFreeKB() {
  if (simulated_xms_kb_) return *simulated_xms_kb_;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(FreeMemory() / 1024, 65535));
}

unsigned PosixPlatform::Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace nachspur
