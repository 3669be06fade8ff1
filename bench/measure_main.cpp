// Times a command over several runs: the median wall time and the largest peak resident
// memory of the runs, measured from outside the process (wait4's rusage).
//   nachspur_measure RUNS [--before 'sh command'] -- COMMAND [ARG ...]
// prints "MEDIAN_SECONDS PEAK_RSS_KB". One untimed warm-up run comes first; the --before
// command (run by /bin/sh, untimed) restores the inputs before every run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
  double seconds;
  long rss_kb;
  int status;
};

// The command's output goes through a pipe that is read and thrown away: a program that
// writes to /dev/null may take shortcuts (GNU grep stops at the first match there).
Sample RunOnce(char** argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0, -1};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[65536];
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {s, ru.ru_maxrss, status};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RUNS [--before CMD] -- COMMAND [ARG ...]\n", argv[0]);
    return 2;
  }
  int runs = std::max(1, std::atoi(argv[1]));
  std::string before;
  int i = 2;
  if (std::string(argv[i]) == "--before" && i + 1 < argc) {
    before = argv[i + 1];
    i += 2;
  }
  if (i >= argc || std::string(argv[i]) != "--") return 2;
  char** cmd = argv + i + 1;
  std::vector<double> times;
  long rss = 0;
  for (int r = 0; r <= runs; ++r) {
    if (!before.empty() && std::system(before.c_str()) != 0) return 3;
    Sample s = RunOnce(cmd);
    if (!WIFEXITED(s.status) || (WEXITSTATUS(s.status) != 0 && WEXITSTATUS(s.status) != 1)) {
      std::fprintf(stderr, "%s ended with status %d\n", cmd[0], s.status);
      return 4;
    }
    if (r == 0) continue;  // the warm-up
    times.push_back(s.seconds);
    rss = std::max(rss, s.rss_kb);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.4f %ld\n", times[times.size() / 2], rss);
  return 0;
}
