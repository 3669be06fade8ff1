// The real file, defined in the order of its class.
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/run_error.h"

#include "platform/mapping_watch.h"
#include "platform/posix_calls.h"
#include "platform/work_files.h"

namespace nachspur {

using posix::Fail;
using posix::LockingUnsupported;
using posix::RenameNoReplace;
using posix::SameFile;

PosixFile::PosixFile(int fd, std::string path) : File(std::move(path)), fd_(fd) {
  struct stat st;
  regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

PosixFile::PosixFile(int fd, std::string path, bool regular)
    : File(std::move(path)), fd_(fd), regular_(regular) {}

PosixFile::~PosixFile() {
  Unmap();
  DropCare();
  if (append_fd_ >= 0) ::close(append_fd_);
  if (fd_ >= 0) ::close(fd_);
}

std::size_t PosixFile::Read(void* buf, std::size_t n) {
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

// One read call on a file on a disk, whose bytes before a failing place come back from the
// call and whose failure comes from the next one; a pipe or a device is read as Read reads
// it, only what is needed (a short read there is no end).
std::size_t PosixFile::ReadAhead(void* buf, std::size_t n, std::size_t need) {
  if (!regular_) return Read(buf, need);
  Check("read");
  for (;;) {
    const ssize_t r = at_ ? ::pread(fd_, buf, n, static_cast<off_t>(*at_)) : ::read(fd_, buf, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "read", path());
    }
    if (at_) *at_ += static_cast<std::uint64_t>(r);
    return static_cast<std::size_t>(r);
  }
}

// pread on the descriptor, which keeps no state of its own here: safe beside any other call
// of the file but Close.
std::size_t PosixFile::ReadAt(void* buf, std::size_t n, std::uint64_t pos) {
  Check("read");
  if (!regular_) return File::ReadAt(buf, n, pos);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done,
                              static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "read", path());
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// A write to a file on a disk is made under the lock that a terminating signal's clean-up
// takes first, so that such a signal cannot end the process in the middle of the call (it
// could between two pages), and its cut-back of an appended file comes between two writes;
// a pipe's write, which may wait for its reader, is not.
void PosixFile::Write(const void* buf, std::size_t n) {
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

void PosixFile::Seek(std::uint64_t pos) {
  Check("seek");
  if (regular_ && pos <= kMaxOffset) {
    at_ = pos;
    return;
  }
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) Fail(errno, "seek", path());
  at_.reset();
}

std::uint64_t PosixFile::Tell() {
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
std::uint64_t PosixFile::Size() {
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

void PosixFile::Sync() {
  Check("fsync");
  if (::fsync(fd_) != 0) {
    Fail(errno, "fsync", path());
  }
}

void PosixFile::Close() {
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

bool PosixFile::MappingFailed() const { return map_ != nullptr && MappedPagesLost(range_); }

// The watched range's own flag: the mapping and its entry stay until the file is closed.
const std::atomic<bool>* PosixFile::MappingFailedFlag() const {
  return map_ != nullptr ? &g_mapped_ranges[range_].lost : nullptr;
}

// --- Report files: locks on open files and their age ---

FileLock PosixFile::TryLockExclusive() { return Lock(LOCK_EX | LOCK_NB); }

// The wait happens outside the registry's lock, so that the signal thread can end the run
// meanwhile.
FileLock PosixFile::WaitLockExclusive() {
  HandleTerminatingSignals();
  return Lock(LOCK_EX);
}

std::int64_t PosixFile::ModifiedTime() {
  Check("size");
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail(errno, "size", path());
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// --- Report files: the program's own files in AUTOEXEC ---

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

// --- Owner and permission bits ---

void PosixFile::SetMode(unsigned mode) {
  Check("chmod");
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) Fail(errno, "chmod", path());
}

bool PosixFile::SetOwner(std::uint32_t uid, std::uint32_t gid) {
  Check("chown");
  if (::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0) return true;
  if (errno == EPERM) return false;
  Fail(errno, "chown", path());
}

// --- Private ---

void PosixFile::Check(std::string_view op) {
  if (fd_ < 0) throw RunError(103, std::string(op) + " " + path());
}

void PosixFile::Unmap() {
  if (map_ == nullptr) return;
  ForgetMappedRange(range_);
  ::munmap(map_, map_length_);
  map_ = nullptr;
  map_length_ = mapped_end_ = 0;
}

void PosixFile::DropCare() {
  if (!cut_back_ && !remove_if_empty_) return;
  std::lock_guard hold(WorkFileMutex());
  DropSignalCare(fd_);
  cut_back_ = remove_if_empty_ = false;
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

}  // namespace nachspur
