// The real platform: POSIX files, /proc for the program directory and free memory.
#pragma once

#include <algorithm>

#include "platform/memory_figures.h"
#include "platform/platform.h"

namespace nachspur {

// Its methods stand in the order of Platform's; its files are PosixFile (posix_file.h).
class PosixPlatform : public Platform {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  std::unique_ptr<File> TryOpenRead(const std::string& path) override;
  std::unique_ptr<File> CreateNew(const std::string& path) override;
  unsigned SetCreateMode(unsigned mode) override;
  FileOwnership OwnershipOf(const std::string& path) override;
  bool ReadDenied(const std::string& path) override;
  bool IsFile(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  std::vector<std::string> ListDirectory(const std::string& dir) override;
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Replace(const std::string& tmp, const std::string& target) override;
  bool Exchange(const std::string& tmp, const std::string& target) override;
  std::optional<std::string> GetEnv(const std::string& name) override;
  std::string ExecutableDir() override;
  std::optional<std::string> PasswordHomeDir() override;
  void MakeDirectories(const std::string& dir, unsigned mode) override;
  LocalDate Today() override;
  bool IsTerminal(int fd) override;
  // The simulated figure where one is set, else the system's, learnt at the first question.
  std::uint64_t FreeMemory() override;
  void Charge(std::uint64_t bytes) override { charged_ += bytes; }
  void Release(std::uint64_t bytes) override { charged_ -= std::min(bytes, charged_); }
  std::uint32_t SecondLevelFreeKB() override;
  bool SecondLevelSharesFreeMemory() override { return !simulated_xms_kb_; }
  unsigned Processors() override;
  std::unique_ptr<Thread> StartThread(std::function<void()> work) override;
  std::uint64_t RandomSeed() override;
  // Starting the reader thread costs about what it saves on a buffer of 1 MB; a smaller
  // one is read by the scanning thread ("empty buffer" row of make bench).
  std::uint64_t ThreadedReadFrom() override { return std::uint64_t{1} << 20; }
  // A 2 MB buffer of a poll (about 4 700 messages) is about a quarter faster with no memo
  // at all, a 20 MB one on one processor as fast with as without; the 200 MB one is far
  // faster with them, and a warm-up of 8192 lines costs it under 1 % ("2 MB buffer of a
  // poll" and "poll buffer 200 MB" rows of make bench).
  std::uint64_t MemoWarmUp() override { return 8192; }
  std::unique_ptr<DirectoryLock> TryLock(const std::string& dir) override;
  std::unique_ptr<DirectoryLock> WaitLock(const std::string& dir) override;
  // Work files, links and new files put in place.
  void RemoveLeftover(const std::string& path) override;
  std::string LinkTarget(const std::string& path) override;
  bool PlaceNew(const std::string& from, const std::string& to) override;
  // Report files: the output file, the program's own files in AUTOEXEC.
  std::unique_ptr<File> OpenOutput(const std::string& path) override;
  std::unique_ptr<File> OpenCandidate(const std::string& path) override;
  std::uint32_t EffectiveUser() override;
  // A step holds the lock that the signal's clean-up takes first.
  void BeginStep() override;
  void EndStep() override;

  // From now on FreeMemory and SecondLevelFreeKB answer with the figures `figures` sets
  // (less what is charged; the second-level store's capped to 65535 KB) in place of the
  // system's. The programs set them from their environment before their work.
  void SimulateMemory(const SimulatedMemory& figures);

 protected:
  // flock(fd, operation): 0, or the errno of its failure. A seam for tests of file systems
  // that cannot lock.
  virtual int LockDescriptor(int fd, int operation);

 private:
  std::unique_ptr<DirectoryLock> Flock(const std::string& dir, bool wait);
  std::optional<std::uint64_t> simulated_free_;
  std::optional<std::uint32_t> simulated_xms_kb_;
  std::optional<std::uint64_t> system_free_;  // the system's free memory at the first question
  std::uint64_t charged_ = 0;
  unsigned create_mode_ = 0666;  // the bits CreateNew asks for
};

// isatty(fd): the terminal test of PosixPlatform, for the consoles of standard error and of
// --help, which are made before a platform or without one.
bool DescriptorIsTerminal(int fd);
// A thread of the system running `work`: PosixPlatform's threads, and the real threads of
// the in-memory platform. std::system_error when none can be started.
std::unique_ptr<Thread> StartSystemThread(std::function<void()> work);

}  // namespace nachspur
