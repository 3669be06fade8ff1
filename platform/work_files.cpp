// The work-file registry and the thread that takes the terminating signals.
#include "platform/work_files.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

namespace nachspur {
namespace {

constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP};

// An open file that a terminating signal deals with (AddCutBack, AddRemoveIfEmpty).
struct SignalCare {
  int fd;
  std::optional<std::uint64_t> cut_to;  // else: removed where empty, under `path`
  std::string path;
};

// Never destroyed: the signal thread may use it while the main thread runs the exit
// handlers.
struct Registry {
  std::recursive_mutex mutex;
  std::vector<std::string> files;
  std::vector<SignalCare> open_files;
  std::function<void()> restore;
  bool started = false;
};

Registry& State() {
  static Registry* state = new Registry;
  return *state;
}

// Installed in place of the default action while the signals are blocked, so that a screen
// library that puts its own handler only where it finds the default leaves them alone. It
// never runs: the signals are blocked in every thread and taken by sigwait.
void Unused(int) {}

[[noreturn]] void EndBy(int sig) {
  Registry& r = State();
  r.mutex.lock();  // held until the process is gone: no file operation runs after this
  if (r.restore) r.restore();
  for (const std::string& path : r.files) ::unlink(path.c_str());
  for (const SignalCare& c : r.open_files) {
    if (c.cut_to) {
      // Where the cut fails there is nothing left to do: the process is ending.
      [[maybe_unused]] const int cut = ::ftruncate(c.fd, static_cast<off_t>(*c.cut_to));
      continue;
    }
    struct stat open, named;
    if (::fstat(c.fd, &open) == 0 && open.st_size == 0 && ::lstat(c.path.c_str(), &named) == 0 &&
        open.st_dev == named.st_dev && open.st_ino == named.st_ino) {
      ::unlink(c.path.c_str());
    }
  }
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of these signals ends the process
}

}  // namespace

void HandleTerminatingSignals() {
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  if (r.started) return;
  r.started = true;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminating) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (int sig : kTerminating) {
    if (!sigismember(&set, sig)) continue;
    struct sigaction sa = {};
    sa.sa_handler = Unused;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (::sigwait(&set, &sig) == 0) EndBy(sig);
    }
  }).detach();
}

std::recursive_mutex& WorkFileMutex() { return State().mutex; }

void AddWorkFile(const std::string& path) { State().files.push_back(path); }

void DropWorkFile(const std::string& path) {
  auto& files = State().files;
  files.erase(std::remove(files.begin(), files.end(), path), files.end());
}

void AddCutBack(int fd, std::uint64_t length) {
  DropSignalCare(fd);
  State().open_files.push_back({fd, length, {}});
}

void AddRemoveIfEmpty(int fd, const std::string& path) {
  DropSignalCare(fd);
  State().open_files.push_back({fd, std::nullopt, path});
}

void DropSignalCare(int fd) {
  std::erase_if(State().open_files, [fd](const SignalCare& c) { return c.fd == fd; });
}

std::vector<std::string> WorkFiles() {
  std::lock_guard lock(WorkFileMutex());
  return State().files;
}

void SetTerminalRestore(std::function<void()> restore) {
  std::lock_guard lock(WorkFileMutex());
  State().restore = std::move(restore);
}

}  // namespace nachspur
