// The real platform: every operating-system call of the programs is made here or in the
// files beside it (posix_file, mapping_watch, memory_figures, work_files). The methods stand
// in the order of the class.
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "platform/posix_calls.h"
#include "platform/posix_file.h"
#include "platform/work_files.h"

namespace nachspur {

using posix::Fail;
using posix::LockingUnsupported;
using posix::RenameNoReplace;
using posix::SameFile;

namespace {

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return O_RDONLY;
    case OpenMode::kReadWrite: return O_RDWR;
    case OpenMode::kCreate: return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

// Refuses directories: reading one would fail later with a confusing error. `regular` learns
// what the look at the descriptor saw, so that the file need not look again.
int OpenRegular(const std::string& path, int flags, bool& regular) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  regular = stated && S_ISREG(st.st_mode);
  return fd;
}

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

// flock on the directory itself: no lock file is left in the user's directory, and the
// kernel lets the lock go when the process ends, however it ends.
class FlockLock : public DirectoryLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<File> PosixPlatform::Open(const std::string& path, OpenMode mode) {
  bool regular = false;
  int fd = OpenRegular(path, OpenFlags(mode), regular);
  if (fd < 0) Fail(errno, "open", path);
  return std::make_unique<PosixFile>(fd, path, regular);
}

std::unique_ptr<File> PosixPlatform::TryOpenRead(const std::string& path) {
  bool regular = false;
  int fd = OpenRegular(path, O_RDONLY, regular);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd, path, regular);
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

bool PosixPlatform::IsTerminal(int fd) { return DescriptorIsTerminal(fd); }

std::uint64_t PosixPlatform::FreeMemory() {
  std::uint64_t base;
  if (simulated_free_) {
    base = *simulated_free_;
  } else {
    // Learnt once, at the first question; from then on only the charges move it.
    if (!system_free_) system_free_ = SystemFreeMemory();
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

std::unique_ptr<Thread> PosixPlatform::StartThread(std::function<void()> work) {
  HandleTerminatingSignals();  // the new thread inherits the blocked signals
  return StartSystemThread(std::move(work));
}

std::uint64_t PosixPlatform::RandomSeed() {
  std::random_device entropy;
  return (std::uint64_t{entropy()} << 32) ^ entropy();
}

std::unique_ptr<DirectoryLock> PosixPlatform::TryLock(const std::string& dir) {
  return Flock(dir, false);
}

std::unique_ptr<DirectoryLock> PosixPlatform::WaitLock(const std::string& dir) {
  return Flock(dir, true);
}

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

// Opened with O_NONBLOCK, so that a FIFO without a reader fails at once (ENXIO) instead of
// waiting for one; then the flag is cleared, so that the writes wait for a slow reader as
// on any pipe. A socket cannot be opened (ENXIO), a directory not for writing (EISDIR).
// Without O_TRUNC: another run may be writing the file under its lock.
std::unique_ptr<File> PosixPlatform::OpenOutput(const std::string& path) {
  const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_CREAT;
  bool regular = false;
  int fd = OpenRegular(path, flags, regular);
  if (fd < 0) Fail(errno, "open", path);
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    Fail(err, "open", path);
  }
  return std::make_unique<PosixFile>(fd, path, regular);
}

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
  return std::make_unique<PosixFile>(fd, path, true);
}

std::uint32_t PosixPlatform::EffectiveUser() { return static_cast<std::uint32_t>(::geteuid()); }

void PosixPlatform::BeginStep() { WorkFileMutex().lock(); }
void PosixPlatform::EndStep() { WorkFileMutex().unlock(); }

void PosixPlatform::SimulateMemory(const SimulatedMemory& figures) {
  simulated_free_ = figures.free_bytes;
  simulated_xms_kb_.reset();
  if (figures.second_level_kb) {
    simulated_xms_kb_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(*figures.second_level_kb, 65535));
  }
}

int PosixPlatform::LockDescriptor(int fd, int operation) {
  return ::flock(fd, operation) == 0 ? 0 : errno;
}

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

bool DescriptorIsTerminal(int fd) { return ::isatty(fd) == 1; }

std::unique_ptr<Thread> StartSystemThread(std::function<void()> work) {
  return std::make_unique<PosixThread>(std::move(work));
}

}  // namespace nachspur
