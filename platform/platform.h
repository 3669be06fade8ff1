// The one door to the operating system: files, directories, environment, memory, date,
// terminals, threads and the seed of the random names.
// PosixPlatform is the real one; tests use it in a temporary directory or wrap it to
// inject faults (PlatformWrapper). Every failure that is not an expected outcome throws
// RunError.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nachspur {

// The outcome of a lock attempt on an open file (see File::TryLockExclusive).
enum class FileLock {
  kLocked,       // held by this file until it is closed
  kBusy,         // another open file holds it, or the file's name has gone meanwhile
  kUnsupported,  // the file system cannot lock
};

// What fstat tells of an open file (see File::Status).
struct FileStatus {
  bool regular = true;
  std::uint64_t links = 1;
  std::uint32_t uid = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};

// An open file. Positions are byte offsets from the file's start. A method with a body of
// its own here gives the answer of a file that cannot do what it asks (no mapping, no lock,
// no time known), which its callers take as a real outcome; what changes the file, its name
// or what becomes of it is for every file to say.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `n` bytes at the current position; returns how many (0 at the end).
  virtual std::size_t Read(void* buf, std::size_t n) = 0;
  // Reads up to `n` bytes at the current position for a reader that needs the first `need`
  // of them (0 < need <= n) to go on and keeps the rest as read ahead, in as few calls of the
  // system as the file allows; returns how many (0 at the end), which may be fewer than
  // `need` before the end too. A read that fails after some bytes came returns those bytes
  // and leaves the failure to the next call, so that the reader keeps what came before the
  // failing place. By default Read of the `need` bytes, nothing ahead.
  virtual std::size_t ReadAhead(void* buf, std::size_t n, std::size_t need) {
    (void)n;
    return Read(buf, need);
  }
  // Reads up to `n` bytes at position `pos` without using or moving the file's position
  // (pread), so that several threads may read the open file at once; returns how many (0 at
  // the end). Only where CanReadAt() says so: by default a file cannot (a pipe never can),
  // and ReadAt throws run-time error 5.
  virtual bool CanReadAt() { return false; }
  virtual std::size_t ReadAt(void* buf, std::size_t n, std::uint64_t pos);
  // Writes all `n` bytes or throws (a short write is error 101).
  virtual void Write(const void* buf, std::size_t n) = 0;
  // Writes all `n` bytes at the end of the file as it is when they are written (O_APPEND: no
  // change of its length by another program can come between finding the end and the write)
  // and returns the position they were written at; the position is then behind them. By
  // default a seek to Size() and a write: right for a file no other program writes.
  virtual std::uint64_t Append(const void* buf, std::size_t n);
  virtual void Seek(std::uint64_t pos) = 0;
  virtual std::uint64_t Tell() = 0;
  virtual std::uint64_t Size() = 0;
  // Flushes the file's data to the disk (fsync).
  virtual void Sync() = 0;
  // Closes the file; a failing close throws. Further calls do nothing.
  virtual void Close() = 0;
  // True for a file on a disk, false for a pipe or a device, whose reads may wait on a
  // writer for ever. By default true: a file held in memory never waits.
  virtual bool IsRegular() { return true; }
  // Maps the file for reading its bytes in place (a shared, read-only mapping), where the
  // file allows it (a regular file that is not empty); a file that cannot map ignores the
  // call (the default): its reader then reads it by calls. The mapping shows what a write
  // call wrote at once. Writes still go as write calls.
  virtual void MapForReading() {}
  // The file's bytes as that mapping shows them, from the start to the end of those the file
  // held when it was mapped or this file wrote since (growing as writes extend the file, up
  // to the room the mapping keeps behind its end), or nothing where the file has no such
  // mapping. They stay where they are until the file is closed.
  virtual std::span<const unsigned char> Mapped() const { return {}; }
  // True once a read of that mapping met a page that the file no longer holds (another
  // program shortened it) or that could not be read (an I/O error): what was read there is
  // zeros, and the reader must not use it. Without a mapping nothing can fail so.
  virtual bool MappingFailed() const { return false; }
  // Where MappingFailed's answer lies, for a reader that asks after every record: a flag that
  // is true where MappingFailed would be, read after a std::atomic_signal_fence (a failed read
  // sets it in the reading thread's own signal handler), valid while the file is open;
  // nullptr where MappingFailed works its answer out (then ask it).
  virtual const std::atomic<bool>* MappingFailedFlag() const { return nullptr; }
  const std::string& path() const { return path_; }

  // Reads exactly `n` bytes or throws 100 (a short block read).
  void ReadExact(void* buf, std::size_t n);

  // --- Report files: locks on open files and their age ---
  // Both locks answer kUnsupported by default, as a file system that cannot lock: the
  // callers then go on without the lock, as they must there.
  // Takes an exclusive lock on the file without waiting (flock LOCK_EX | LOCK_NB); the lock
  // is held until the file is closed. A lock that was had on a file whose name no longer
  // leads to it (removed or replaced meanwhile) is given up again: kBusy.
  virtual FileLock TryLockExclusive() { return FileLock::kUnsupported; }
  // Takes the same lock, waiting while another open file holds it (flock LOCK_EX); a
  // terminating signal still ends the program meanwhile. kBusy only where the lock was had
  // on a file whose name no longer leads to it.
  virtual FileLock WaitLockExclusive() { return FileLock::kUnsupported; }
  // The time of the file's last change in nanoseconds; 0 where it is not known (the
  // default).
  virtual std::int64_t ModifiedTime() { return 0; }

  // --- Report files: the program's own files in AUTOEXEC ---
  // What fstat tells of the open file. A stand-in of a test without these facts gives a
  // regular file with one link, owner 0, and its size.
  virtual FileStatus Status();
  // Gives the file the name `to` without replacing anything (renameat2 RENAME_NOREPLACE):
  // false, with the names as they were, where `to` exists. From then on path() is `to`, and
  // a work file of the run is none any more. Any other failure throws; by default every
  // rename fails (error 5), as for a file the process may not rename.
  virtual bool RenameNew(const std::string& to);
  // Removes the name path() where it still refers to this open file: false, and nothing
  // removed, where the name has gone (another run removed it) or leads to another file.
  // Any other failure throws.
  virtual bool RemoveName() = 0;
  // Cuts the file to `length` bytes (ftruncate); a failure throws, by default every time
  // (error 5), as for a file the process may not change.
  virtual void Truncate(std::uint64_t length);
  // While set, a terminating signal cuts the file back to `length` before it ends the
  // program (an append it interrupts leaves nothing behind); nullopt lifts it.
  virtual void CutBackOnSignal(std::optional<std::uint64_t> length) = 0;
  // While set, a terminating signal removes the file where it is empty then.
  virtual void RemoveOnSignalIfEmpty(bool on) = 0;

  // --- Owner and permission bits (a database that replaces another takes the old one's) ---
  // Sets the permission bits of the open file (fchmod); a failure throws.
  virtual void SetMode(unsigned mode) = 0;
  // Gives the open file owner `uid` and group `gid` (fchown; kKeepId keeps one as it is).
  // False where the process may not (EPERM); any other failure throws.
  static constexpr std::uint32_t kKeepId = 0xFFFFFFFF;
  virtual bool SetOwner(std::uint32_t uid, std::uint32_t gid) = 0;

 protected:
  explicit File(std::string path) : path_(std::move(path)) {}
  // The file's name after a rename.
  void Renamed(std::string to) { path_ = std::move(to); }

 private:
  std::string path_;
};

enum class OpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file, read and write, positioned at 0
  kCreate,     // created or emptied, read and write
};

// Who owns a file and its permission bits (the low 12 bits of st_mode).
struct FileOwnership {
  unsigned mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// An advisory lock held while the object lives.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

struct LocalDate {
  int year, month, day;
};

// A thread started by Platform::StartThread. Join waits until its work has ended; a thread
// not joined is joined when its handle goes.
class Thread {
 public:
  virtual ~Thread() = default;
  virtual void Join() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens `path`; any failure (a missing file included) throws RunError.
  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  // Opens `path` for reading; nullptr when that fails for any reason.
  virtual std::unique_ptr<File> TryOpenRead(const std::string& path) = 0;
  // Creates `path` with O_CREAT | O_EXCL; nullptr when the name is taken. The file gets the
  // permission bits of SetCreateMode (0666 unless set) less the umask.
  virtual std::unique_ptr<File> CreateNew(const std::string& path) = 0;
  // Sets the permission bits CreateNew asks for from now on; returns the bits before.
  virtual unsigned SetCreateMode(unsigned mode) = 0;
  // The owner, group and permission bits of the file `path` names (a link followed); a
  // failure throws.
  virtual FileOwnership OwnershipOf(const std::string& path) = 0;

  // True when opening `path` for reading is refused for want of permission (EACCES), as
  // against a file that opens or fails for another reason.
  virtual bool ReadDenied(const std::string& path) {
    (void)path;
    return false;
  }
  // True when `path` names an existing entry that is not a directory.
  virtual bool IsFile(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  // The names in directory `dir` (without "." and ".."); empty when it cannot be read.
  virtual std::vector<std::string> ListDirectory(const std::string& dir) = 0;
  // Deletes the file; a failure throws.
  virtual void Remove(const std::string& path) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Flushes `tmp` to the disk, then renames it over `target` in one step, then flushes the
  // directory; until the rename the old `target` is whole.
  virtual void Replace(const std::string& tmp, const std::string& target) = 0;
  // Flushes both files to the disk, then exchanges the two names in one step (renameat2
  // RENAME_EXCHANGE), then flushes the directory: `target` names the file `tmp` named, and
  // `tmp` the old `target`, a work file of the run under that name until it is renamed or
  // removed. False, with both names as they were, where the file system cannot exchange
  // (EINVAL, ENOSYS); any other failure throws.
  virtual bool Exchange(const std::string& tmp, const std::string& target) = 0;

  // The value of an environment variable; nullopt when unset.
  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  // The directory of the running program, ending in '/'.
  virtual std::string ExecutableDir() = 0;
  // The home directory of the process's user in the password database; nullopt where there
  // is no entry or it names none.
  virtual std::optional<std::string> PasswordHomeDir() = 0;
  // Creates directory `dir` with permission bits `mode`, and its missing parents with the
  // same bits; one that exists is left as it is. A failure throws.
  virtual void MakeDirectories(const std::string& dir, unsigned mode) = 0;
  virtual LocalDate Today() = 0;
  // True when descriptor `fd` is a terminal (the console's output).
  virtual bool IsTerminal(int fd) = 0;

  // Free memory in bytes, less what is charged: a simulated figure where the program set one
  // (from NACHSPUR_FREE_MEMORY), else what the system can really give the process.
  virtual std::uint64_t FreeMemory() = 0;
  // Charges and releases the programs' own buffers against the simulated free memory.
  virtual void Charge(std::uint64_t bytes) = 0;
  virtual void Release(std::uint64_t bytes) = 0;
  // The largest free block of the second-level store in KB: a simulated figure where the
  // program set one (from NACHSPUR_XMS_KB), else min(free memory in KB, 65535). 0 means no
  // store is installed.
  virtual std::uint32_t SecondLevelFreeKB() = 0;
  // True when the second-level store is carved from the same free memory as every other
  // buffer (its size is no figure of its own): it then never offers more than the free
  // memory, and offering more is no condition for using it.
  virtual bool SecondLevelSharesFreeMemory() { return false; }
  // How many processors the process may run on; 1 where that is not known.
  virtual unsigned Processors() { return 1; }
  // Runs `work` on a thread of its own; std::system_error when none can be started. The
  // work must not let an exception escape.
  virtual std::unique_ptr<Thread> StartThread(std::function<void()> work) = 0;
  // A number to seed the random source of work-file and message names with: from the
  // operating system's entropy, so that two runs in the same second draw different names.
  virtual std::uint64_t RandomSeed() = 0;
  // The size of a file from which reading it in a thread of its own pays for starting that
  // thread; a smaller one is read by the thread that works on it. 0: any size.
  virtual std::uint64_t ThreadedReadFrom() { return 0; }
  // The lookups a run's memo (of MAILER lines, of ABS: texts, of known senders) makes the
  // plain way before it keeps anything: a memo's table costs a page fault for each page it
  // first touches, which the few repeats of a small buffer do not pay back. 0: from the first.
  virtual std::uint64_t MemoWarmUp() { return 0; }

  // The advisory lock that serialises the programs' work on one directory. TryLock returns
  // nullptr while another process holds it; WaitLock blocks until it is free. A platform
  // without locking hands out locks that guard nothing.
  virtual std::unique_ptr<DirectoryLock> TryLock(const std::string& dir) {
    (void)dir;
    return std::make_unique<DirectoryLock>();
  }
  virtual std::unique_ptr<DirectoryLock> WaitLock(const std::string& dir) {
    (void)dir;
    return std::make_unique<DirectoryLock>();
  }

  // Work files, links and new files put in place.
  //
  // Removes what an interrupted run may have left at a fixed work-file name: a file or a
  // symbolic link, dangling or not. A directory there stays (creating the work file under
  // that name then fails).
  virtual void RemoveLeftover(const std::string& path) = 0;
  // The file that `path` names when it is a symbolic link (a chain of links followed to its
  // end, relative targets taken from the link's directory); `path` itself otherwise. A
  // replacement goes to that file, so that the link stays.
  virtual std::string LinkTarget(const std::string& path) = 0;
  // Flushes `from` to the disk and gives it the name `to` without replacing anything: false,
  // with `from` left as it is, when `to` already exists.
  virtual bool PlaceNew(const std::string& from, const std::string& to) = 0;
  // --- Report files: the output file ---
  // Opens `path` for writing without waiting on it, created where it is missing and never
  // emptied by the open: the caller empties or appends to a regular file once it holds the
  // file's lock. A FIFO that nobody reads, a directory and a socket are run-time error 5 at
  // once; once open, writes wait as on any pipe.
  virtual std::unique_ptr<File> OpenOutput(const std::string& path) {
    return Open(path, IsFile(path) ? OpenMode::kReadWrite : OpenMode::kCreate);
  }

  // --- Report files: the program's own files in AUTOEXEC ---
  // Opens `path` for reading where it may be one of the program's own files: a regular file,
  // opened without following a symbolic link and without waiting (O_RDONLY | O_NOFOLLOW |
  // O_NONBLOCK). nullptr where it is anything else (a link, a FIFO, a device, a socket, a
  // directory: none of them is opened where the entry tells so) or cannot be opened. The
  // caller asks the open file's Status() for the rest (links, owner).
  virtual std::unique_ptr<File> OpenCandidate(const std::string& path) = 0;
  // The process's effective user id.
  virtual std::uint32_t EffectiveUser() = 0;

  // --- Steps that a terminating signal does not divide (see SignalStep) ---
  // From BeginStep to the matching EndStep the clean-up of SIGINT, SIGTERM or SIGHUP waits;
  // steps nest. A platform without signals of its own does nothing.
  virtual void BeginStep() {}
  virtual void EndStep() {}
};

// Holds a terminating signal's clean-up off while it lives, so that the file operations made
// meanwhile happen, for a signal other than SIGKILL, all before the signal or all after it.
// A step is short: it holds no console write and no wait for another program.
class SignalStep {
 public:
  explicit SignalStep(Platform& os) : os_(os) { os.BeginStep(); }
  ~SignalStep() { os_.EndStep(); }
  SignalStep(const SignalStep&) = delete;
  SignalStep& operator=(const SignalStep&) = delete;

 private:
  Platform& os_;
};

// Files that CreateNew makes while this lives are created with `mode` (less the umask).
class CreateModeScope {
 public:
  CreateModeScope(Platform& os, unsigned mode) : os_(os), before_(os.SetCreateMode(mode)) {}
  ~CreateModeScope() { os_.SetCreateMode(before_); }
  CreateModeScope(const CreateModeScope&) = delete;
  CreateModeScope& operator=(const CreateModeScope&) = delete;

 private:
  Platform& os_;
  unsigned before_;
};

// Holds a charge against the platform's free memory for the lifetime of one buffer.
class MemoryCharge {
 public:
  MemoryCharge() = default;
  MemoryCharge(Platform& os, std::uint64_t bytes) : os_(&os), bytes_(bytes) { os.Charge(bytes); }
  MemoryCharge(MemoryCharge&& o) noexcept : os_(o.os_), bytes_(o.bytes_) { o.os_ = nullptr; }
  MemoryCharge& operator=(MemoryCharge&& o) noexcept {
    if (this != &o) {
      reset();
      os_ = o.os_;
      bytes_ = o.bytes_;
      o.os_ = nullptr;
    }
    return *this;
  }
  ~MemoryCharge() { reset(); }
  void reset() {
    if (os_) os_->Release(bytes_);
    os_ = nullptr;
  }

 private:
  Platform* os_ = nullptr;
  std::uint64_t bytes_ = 0;
};

}  // namespace nachspur
