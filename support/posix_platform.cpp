// The real platform: every operating-system call of the programs is made here.
#include "support/posix_platform.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <limits>
#include <sstream>

#include "support/run_error.h"

namespace nachspur {
namespace {

// True when the directory part of `path` does not exist (ENOENT then means error 3).
bool ParentMissing(const std::string& path) {
  auto slash = path.rfind('/');
  // A bare name lies in the current directory and "/x" in the root; neither is looked up.
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  return ::stat(path.substr(0, slash).c_str(), &st) != 0;
}

// `err` is a copy of errno, because the stat in ParentMissing may overwrite errno before the error
// is thrown. The parent is looked up for ENOENT alone.
[[noreturn]] void Fail(int err, std::string_view op, const std::string& path) {
  ThrowErrno(err, op, path, err == ENOENT && ParentMissing(path));
}

// A regular file keeps its position itself once it was set: reads and writes then go to
// that position with pread and pwrite, so that a seek costs no call of its own (the
// database's record rewrites are a seek and a write each). Other files use the descriptor's
// position throughout.
class PosixFile : public File {
 public:
  // Takes over `fd`: Close or the destructor closes it. If fstat fails the file counts as not
  // regular, and positions stay with the descriptor. `at_` is empty until the first Seek, so a
  // file read straight through uses plain read calls.
  PosixFile(int fd, std::string path) : File(std::move(path)), fd_(fd) {
    struct stat st;
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Repeats short reads until `n` bytes are there or the data ends, so a count below `n` means the
  // end, on pipes as well. A signal that interrupts the call merely repeats it.
  std::size_t Read(void* buf, std::size_t n) override {
    Check("read");
    std::size_t done = 0;
    while (done < n) {
      char* to = static_cast<char*>(buf) + done;
      // `at_` stands still during the loop, so `done` is added to it: with `at_` 100 and 60 bytes
      // already read, the next pread starts at 160. If a call fails, `at_` keeps its value from
      // before the whole transfer.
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

  void Write(const void* buf, std::size_t n) override {
    Check("write");
    std::size_t done = 0;
    while (done < n) {
      const char* from = static_cast<const char*>(buf) + done;
      ssize_t r = at_ ? ::pwrite(fd_, from, n - done, static_cast<off_t>(*at_ + done))
                      : ::write(fd_, from, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail(errno, "write", path());
      }
      // A write that takes nothing without reporting an error would keep this loop running
      // forever, so it ends as error 101.
      if (r == 0) throw RunError(101, "write " + path());
      done += static_cast<std::size_t>(r);
    }
    if (at_) *at_ += done;
  }

  void Seek(std::uint64_t pos) override {
    Check("seek");
    // For a regular file Seek merely notes the position; going past the end is no error here.
    // Positions above kMaxOffset are left to lseek.
    if (regular_ && pos <= kMaxOffset) {
      at_ = pos;
      return;
    }
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) Fail(errno, "seek", path());
    // Dropped after lseek has succeeded, so that a failed seek leaves the old position in force.
    // From here on the descriptor's own position counts.
    at_.reset();
  }

  bool IsRegular() override { return regular_; }

  std::uint64_t Tell() override {
    Check("seek");
    // While `at_` is set the descriptor's position is stale, because pread and pwrite do not move
    // it.
    if (at_) return *at_;
    off_t r = ::lseek(fd_, 0, SEEK_CUR);
    if (r < 0) Fail(errno, "seek", path());
    return static_cast<std::uint64_t>(r);
  }
  std::uint64_t Size() override {
    Check("size");
    struct stat st;
    // Asks the kernel each time, so bytes just written count, and the position does not move.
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
    int fd = fd_;
    // Cleared before the close: if Fail throws, the destructor must not close the same number
    // again, which may by then belong to another file. It also makes a second Close do nothing.
    // After EINTR Linux has released the descriptor already, so the call is not repeated.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      Fail(errno, "close", path());
    }
  }

 private:
  // Half the range of off_t leaves room to add the length of a transfer to the position without
  // overflow.
  static constexpr std::uint64_t kMaxOffset = std::numeric_limits<off_t>::max() / 2;

  void Check(std::string_view op) {
    // Turns use after Close into error 103 instead of a system call on descriptor -1.
    if (fd_ < 0) throw RunError(103, std::string(op) + " " + path());
  }
  int fd_;
  bool regular_ = false;
  std::optional<std::uint64_t> at_;  // the position, when kept here
};

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return O_RDONLY;
    case OpenMode::kReadWrite: return O_RDWR;
    // Opened for reading too, so that a file just written can be read back through the same
    // object.
    case OpenMode::kCreate: return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

// Refuses directories: reading one would fail later with a confusing error.
int OpenRegular(const std::string& path, int flags) {
  // Permissions are 0666 less the user's umask. O_CLOEXEC keeps the descriptor out of programs
  // started later.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Set after the close, which may change errno itself; Open passes errno on to Fail.
    errno = EISDIR;
    return -1;
  }
  return fd;
}

std::optional<std::uint64_t> MemAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value;
  std::string unit;
  while (in >> key >> value) {
    // Takes the rest of the line, the unit, so that the next key is read from the start of its
    // line.
    std::getline(in, unit);
    // The file counts in units of 1024 bytes: a value of 2048 returns 2097152.
    if (key == "MemAvailable:") return value * 1024;
  }
  return std::nullopt;
}

// The lowest cgroup limit minus what the group uses, where a limit is set.
std::optional<std::uint64_t> CgroupRoom() {
  auto read_num = [](const char* file) -> std::optional<std::uint64_t> {
    std::ifstream in(file);
    std::string s;
    // "max" is the kernel's word for no limit; it gives the same empty result as a file that
    // cannot be read.
    if (!(in >> s) || s == "max") return std::nullopt;
    return ParseByteCount(s);
  };
  auto limit = read_num("/sys/fs/cgroup/memory.max");
  if (!limit) return std::nullopt;
  auto used = read_num("/sys/fs/cgroup/memory.current").value_or(0);
  // Compared before subtracting because the numbers are unsigned: with a limit of 100 and 120 in
  // use the difference would wrap to a huge value instead of 0.
  return *limit > used ? *limit - used : 0;
}

// flock on the directory itself: no lock file is left in the user's directory, and the
// kernel lets the lock go when the process ends, however it ends.
class FlockLock : public DirectoryLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  // Closing the descriptor releases the lock, so the lock lasts exactly as long as this object.
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

std::unique_ptr<DirectoryLock> Flock(const std::string& dir, bool wait) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(errno, "open", dir);
  // With `wait` the call blocks until the lock is free, and a signal may interrupt it; it is then
  // simply asked again.
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    // Saved because the close may overwrite errno, which still decides between "held by someone
    // else" and a real failure.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK && !wait) return nullptr;
    Fail(err, "lock", dir);
  }
  return std::make_unique<FlockLock>(fd);
}

}  // namespace

std::unique_ptr<DirectoryLock> PosixPlatform::TryLock(const std::string& dir) {
  return Flock(dir, false);
}

std::unique_ptr<DirectoryLock> PosixPlatform::WaitLock(const std::string& dir) {
  return Flock(dir, true);
}

std::optional<std::uint64_t> ParseByteCount(const std::string& text) {
  // Nineteen digits are at most 9999999999999999999, which fits into 64 bits, so the loop needs no
  // overflow test. Leading zeros count towards the limit; signs and blanks are refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

PosixPlatform::PosixPlatform() {
  // Text that is no plain number leaves the value empty, and FreeMemory then measures the system
  // as if the variable were not set.
  if (auto v = GetEnv("NACHSPUR_FREE_MEMORY"); v && !v->empty()) simulated_free_ = ParseByteCount(*v);
  if (auto v = GetEnv("NACHSPUR_XMS_KB"); v && !v->empty()) {
    if (auto kb = ParseByteCount(*v)) {
      // Capped before the cast to 32 bits: 100000 becomes 65535.
      simulated_xms_kb_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(*kb, 65535));
    }
  }
}

std::unique_ptr<File> PosixPlatform::Open(const std::string& path, OpenMode mode) {
  int fd = OpenRegular(path, OpenFlags(mode));
  if (fd < 0) Fail(errno, "open", path);
  return std::make_unique<PosixFile>(fd, path);
}

std::unique_ptr<File> PosixPlatform::TryOpenRead(const std::string& path) {
  int fd = OpenRegular(path, O_RDONLY);
  // Any failure gives null, a directory or missing permission as well as a missing file; callers
  // that need the reason use Open.
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd, path);
}

std::unique_ptr<File> PosixPlatform::CreateNew(const std::string& path) {
  // O_EXCL makes the test for an existing file and the creation one step, so two programs trying
  // the same name cannot both get it. CreateWorkFile relies on this.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    Fail(errno, "create", path);
  }
  return std::make_unique<PosixFile>(fd, path);
}

bool PosixPlatform::IsFile(const std::string& path) {
  struct stat st;
  // Devices and FIFOs count as files too. stat follows links, so a link to nothing is no file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PosixPlatform::IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> PosixPlatform::ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be read looks empty, so the case-blind searches fall back to the name
  // they were given.
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

void PosixPlatform::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) Fail(errno, "delete", path);
}

void PosixPlatform::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) Fail(errno, "rename", from);
}

void PosixPlatform::Replace(const std::string& tmp, const std::string& target) {
  {
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(errno, "open", tmp);
    // The contents must reach the disk before the rename: otherwise a crash could leave `target`
    // naming a file whose data was never written. If this fails, the old `target` is still in
    // place.
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) {
      Fail(err, "fsync", tmp);
    }
  }
  Rename(tmp, target);
  auto slash = target.rfind('/');
  // The slash is kept so that "/x" gives "/" and not an empty name.
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // the rename is done; a directory that cannot be synced loses nothing
    ::close(dfd);
  }
}

std::optional<std::string> PosixPlatform::GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string PosixPlatform::ExecutableDir() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminating NUL; its result is the length, to which the buffer is cut.
  if (n <= 0) return "./";
  buf.resize(static_cast<std::size_t>(n));
  auto slash = buf.rfind('/');
  return slash == std::string::npos ? "./" : buf.substr(0, slash + 1);
}

LocalDate PosixPlatform::Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // The C library counts years from 1900 and months from 0.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool PosixPlatform::StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::uint64_t PosixPlatform::FreeMemory() {
  std::uint64_t base;
  if (simulated_free_) {
    base = *simulated_free_;
  } else {
    // Learnt once, at the first question; from then on only the charges move it.
    if (!system_free_) {
      // Without a MemAvailable entry 1 GiB is assumed. A cgroup limit can lower the figure but not
      // raise it.
      std::uint64_t room = MemAvailable().value_or(std::uint64_t{1} << 30);
      if (auto limit = CgroupRoom()) room = std::min(room, *limit);
      system_free_ = room;
    }
    base = *system_free_;
  }
  // Charges lower the simulated figure as well. More charged than there was gives 0, not a wrapped
  // unsigned number.
  return base > charged_ ? base - charged_ : 0;
}

std::uint32_t PosixPlatform::SecondLevelFreeKB() {
  // A simulated value is returned as it is, untouched by charges; the measured one falls with them
  // through FreeMemory.
  if (simulated_xms_kb_) return *simulated_xms_kb_;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(FreeMemory() / 1024, 65535));
}

unsigned PosixPlatform::Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on, which can be fewer than the machine has; a
  // failed query counts as one.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace nachspur
