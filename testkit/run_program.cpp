// Runs a real program as a child process.
#include "testkit/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testkit/temp_dir.h"

// Starts child processes and collects their output and exit. Launch forks and executes for every
// way of starting. RunProgram adds pipes, drains them under an optional deadline and reaps the
// child itself; Spawn and SpawnOnTerminal return at once and leave the reaping to WaitStatus,
// Wait, WaitAtMost or StopGroup. A pid can be reaped only once, so a caller uses one of these per
// child.
extern char** environ;

namespace nachspur::testkit {
namespace {

// An entry without '=' is its own name: find gives npos and substr takes the whole string.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool Dropped(const std::string& name) {
  return name.starts_with("LC_") || name.starts_with("NACHSPUR_") || name == "LANG" ||
         name == "LANGUAGE" || name == "XP" || name == "XDG_DATA_HOME" || name == "TMUX" ||
         name == "HOME";
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!Dropped(NameOf(*e))) env.push_back(*e);
  }
  env.push_back("LC_ALL=C.UTF-8");
  env.push_back("HOME=" + TestHome());
  // An entry replaces whatever stands under its name, be it inherited, set above or an earlier
  // extra. One without '=' only removes: "HOME" leaves HOME unset, while "HOME=" leaves it empty.
  for (const std::string& entry : extra) {
    const std::string name = NameOf(entry);
    std::erase_if(env, [&](const std::string& e) { return NameOf(e) == name; });
    if (entry.find('=') != std::string::npos) env.push_back(entry);
  }
  return env;
}

// The pointers borrow the strings' buffers, so `strings` must outlive them unchanged. The closing
// null is the end mark that exec needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Where the child's standard output and error go: the pipes' write ends, or -1 for files.
struct Pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Forks and executes; everything the child needs is prepared before the fork, so that it
// calls only async-signal-safe functions. With `terminal`, the child gets a new pseudo
// terminal of that size as its standard descriptors, and `*master` its other side.
pid_t Launch(const std::string& program, const RunOptions& o, const Pipes& pipes,
             const winsize* terminal = nullptr, int* master = nullptr) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  std::vector<std::string> env = Environment(o.env);
  std::vector<char*> c_argv = Pointers(argv), c_env = Pointers(env);
  int input = -1;
  if (o.input) {
    // The whole input is stored before the fork, so the parent need not feed a pipe while it
    // drains the output. The rewind is needed because the child shares the file offset, which the
    // write left at the end.
    input = ::memfd_create("stdin", MFD_CLOEXEC);
    if (input < 0 || ::write(input, o.input->data(), o.input->size()) !=
                         static_cast<ssize_t>(o.input->size()) ||
        ::lseek(input, 0, SEEK_SET) != 0) {
      throw std::runtime_error("cannot prepare standard input");
    }
  }
  const char* out_file = o.out_file.empty() ? nullptr : o.out_file.c_str();
  const char* err_file = o.err_file.empty() ? nullptr : o.err_file.c_str();
  std::fflush(nullptr);
  const pid_t pid = terminal ? ::forkpty(master, nullptr, nullptr, terminal) : ::fork();
  if (pid < 0) throw std::runtime_error(terminal ? "forkpty failed" : "fork failed");
  // forkpty has already connected the descriptors and started a new session, so the redirections,
  // closings and user change below are not applied to a terminal child.
  if (pid == 0 && terminal) {
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  if (pid == 0) {
    if (o.own_group) ::setpgid(0, 0);
    const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
    // The copy made by dup2 lacks close-on-exec, so descriptor 0 survives the exec while the memfd
    // itself closes.
    if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
    const int out = out_file ? ::open(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                    : pipes.out[1] >= 0 ? pipes.out[1] : ::open("/dev/null", O_WRONLY);
    if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    // Descriptor 1 is already redirected here, so copying it sends both streams to the same place.
    const int err = o.err_to_out ? 1
                    : err_file   ? ::open(err_file, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                    : pipes.err[1] >= 0 ? pipes.err[1]
                                        : ::open("/dev/null", O_WRONLY);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    // Closed only after all redirections, since an open would otherwise take the freed low number.
    if (o.close_in) ::close(0);
    if (o.close_out) ::close(1);
    if (o.close_err) ::close(2);
    // Comes after the opens: a relative output file is taken from the parent's directory, a
    // relative program path from the new one.
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
    // The user changes last, because giving up root also gives up the right to set groups.
    if (o.uid && (::setgroups(0, nullptr) != 0 || ::setgid(o.gid) != 0 || ::setuid(*o.uid) != 0)) {
      ::_exit(126);
    }
    if (o.search_path) {
      ::execvpe(c_argv[0], c_argv.data(), c_env.data());
    } else {
      ::execve(c_argv[0], c_argv.data(), c_env.data());
    }
    ::_exit(127);
  }
  if (o.own_group) ::setpgid(pid, pid);  // also here, so that a kill never misses the group
  if (input >= 0) ::close(input);
  return pid;
}

void Decode(int status, RunResult& r) {
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
}

}  // namespace

std::string Bin(const std::string& name) {
  const char* bin = std::getenv("NACHSPUR_BIN");
  return std::string(bin ? bin : "build/bin") + "/" + name;
}

// A line end closes a line and opens none: "a\n\nb" gives "a", "", "b", but "a\n" just "a", and
// empty text nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    v.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) v.push_back(text.substr(start));
  return v;
}

RunResult RunProgram(const std::string& program, const RunOptions& o) {
  Pipes pipes;
  const bool collect_out = o.out_file.empty() && !o.close_out;
  const bool collect_err = o.err_file.empty() && !o.err_to_out && !o.close_err;
  if ((collect_out && ::pipe2(pipes.out, O_CLOEXEC) != 0) ||
      (collect_err && ::pipe2(pipes.err, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid;
  try {
    pid = Launch(program, o, pipes);
  } catch (...) {
    for (int* fd : {&pipes.out[0], &pipes.out[1], &pipes.err[0], &pipes.err[1]}) CloseFd(*fd);
    throw;
  }
  // The parent must drop its write ends, or its reads would never see the end of file.
  CloseFd(pipes.out[1]);
  CloseFd(pipes.err[1]);

  RunResult r;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(o.timeout_seconds);
  std::size_t lines = 0;
  int status = 0;
  while (pipes.out[0] >= 0 || pipes.err[0] >= 0) {
    // poll skips a negative descriptor, so a closed pipe can keep its place in the array.
    pollfd fds[2] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}};
    // With a timeout, poll wakes every 100 ms so that the deadline is checked even when the child
    // is silent.
    const int ready = ::poll(fds, 2, o.timeout_seconds > 0 ? 100 : -1);
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      int& fd = k == 0 ? pipes.out[0] : pipes.err[0];
      std::string& to = k == 0 ? r.out : r.err;
      char buf[65536];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        CloseFd(fd);
        continue;
      }
      to.append(buf, static_cast<std::size_t>(n));
      if (k == 0 && o.read_lines > 0) {
        for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
        // Whole chunks are kept: with `read_lines` 1, a read of "a\nb\n" stores both lines and
        // then closes the pipe, so the child's next write fails.
        if (lines >= o.read_lines) CloseFd(fd);  // the reader goes away
      }
    }
    if (o.timeout_seconds > 0 && Clock::now() > deadline) {
      // A hang: what still holds the pipes (the program, or what it started) goes too.
      r.hung = true;
      ::kill(o.own_group ? -pid : pid, SIGKILL);
      // Ends the loop even if a surviving descendant still holds a write end.
      CloseFd(pipes.out[0]);
      CloseFd(pipes.err[0]);
    }
  }
  if (o.timeout_seconds > 0 && !r.hung) {
    // The pipes are closed; the program itself still has the rest of its time.
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
    // Rounding up turns 1.2 seconds left into 2. The condition runs before the time check, so a
    // child that has already exited is reaped even with nothing left.
    for (auto end = Clock::now() + left; ::waitpid(pid, &status, WNOHANG) != pid;) {
      if (Clock::now() > end) {
        r.hung = true;
        ::kill(o.own_group ? -pid : pid, SIGKILL);
        break;
      }
      ::usleep(10000);
    }
    if (!r.hung) {
      Decode(status, r);
      return r;
    }
  }
  // Reached without a timeout or after a kill; the child is still unreaped, so a blocking wait is
  // right.
  Decode(WaitStatus(pid), r);
  return r;
}

// Without pipes, a stream that has no file goes to /dev/null.
pid_t Spawn(const std::string& program, const RunOptions& o) {
  return Launch(program, o, Pipes{});
}

TerminalChild SpawnOnTerminal(const std::string& program, const RunOptions& o, int rows,
                              int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  TerminalChild child;
  child.pid = Launch(program, o, Pipes{}, &size, &child.master);
  return child;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  // A signal handled by the parent can interrupt the wait, which then starts again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

int Wait(pid_t pid) {
  RunResult r;
  Decode(WaitStatus(pid), r);
  return r.code();
}

int WaitAtMost(pid_t pid, int seconds) {
  // One poll every 10 ms makes 100 a second, so 3 seconds allow 300.
  for (int k = 0; k < seconds * 100; ++k) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      RunResult r;
      Decode(status, r);
      return r.code();
    }
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// `group` must be the pid of a child that leads its own group, as `own_group` makes it. The kill
// reaches every member, but only the leader is reaped here.
void StopGroup(pid_t group) {
  ::kill(-group, SIGKILL);
  ::waitpid(group, nullptr, 0);
}

}  // namespace nachspur::testkit
