// Times a command over several runs: the median wall time and the largest peak resident
// memory of the runs, measured from outside the process (wait4's rusage).
//   nachspur_measure RUNS [--before 'sh command'] [--env NAME=VALUE ...] -- COMMAND [ARG ...]
//                         [--vs [--before 'sh command'] [--env ...] -- OTHER [ARG ...]]
// prints "MEDIAN_SECONDS PEAK_RSS_KB", with --vs followed by the same two figures of the
// other command, the median of the ratios COMMAND / OTHER of runs made one after the
// other (A B A B ...), which holds while the machine's speed drifts, the smallest and the
// largest of those ratios, and the median of the differences COMMAND - OTHER in seconds.
// One untimed warm-up run of each comes first; a --before command (run by /bin/sh,
// untimed) restores the inputs before every run of its command; --env sets a variable in
// the command's own environment only (set in the child, so it costs the command nothing).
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
Sample RunOnce(char** argv, const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0, -1};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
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

// One command to time: its words and the shell command run before each of its runs.
struct Timed {
  std::string before;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<double> times;
  long rss = 0;
};

// Reads "[--before CMD] [--env NAME=VALUE ...] -- WORD..." from argv[i] up to "--vs" or the end; false when malformed.
bool Parse(int argc, char** argv, int& i, Timed& t) {
  if (i + 1 < argc && std::string(argv[i]) == "--before") {
    t.before = argv[i + 1];
    i += 2;
  }
  while (i + 1 < argc && std::string(argv[i]) == "--env") {
    t.env.push_back(argv[i + 1]);
    i += 2;
  }
  if (i >= argc || std::string(argv[i]) != "--") return false;
  for (++i; i < argc && std::string(argv[i]) != "--vs"; ++i) t.argv.push_back(argv[i]);
  t.argv.push_back(nullptr);
  return t.argv.size() > 1;
}

// One run; false (after saying why) when the command could not be prepared or failed.
bool Run(Timed& t, bool counted) {
  if (!t.before.empty() && std::system(t.before.c_str()) != 0) return false;
  Sample s = RunOnce(t.argv.data(), t.env);
  if (!WIFEXITED(s.status) || (WEXITSTATUS(s.status) != 0 && WEXITSTATUS(s.status) != 1)) {
    std::fprintf(stderr, "%s ended with status %d\n", t.argv[0], s.status);
    return false;
  }
  if (counted) {
    t.times.push_back(s.seconds);
    t.rss = std::max(t.rss, s.rss_kb);
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s RUNS [--before CMD] [--env NAME=VALUE ...] -- COMMAND [ARG ...] "
                 "[--vs [--before CMD] [--env NAME=VALUE ...] -- OTHER [ARG ...]]\n",
                 argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  int i = 2;
  std::vector<Timed> timed(1);
  if (!Parse(argc, argv, i, timed[0])) return 2;
  if (i < argc) {  // at "--vs"
    ++i;
    timed.emplace_back();
    if (!Parse(argc, argv, i, timed[1])) return 2;
  }
  for (int r = 0; r <= runs; ++r) {
    for (Timed& t : timed) {
      if (!Run(t, r > 0)) return 4;  // run 0 is the warm-up
    }
  }
  std::printf("%.4f %ld", Median(timed[0].times), timed[0].rss);
  if (timed.size() == 2) {
    std::vector<double> ratios, differences;
    for (int r = 0; r < runs; ++r) {
      ratios.push_back(timed[0].times[r] / timed[1].times[r]);
      differences.push_back(timed[0].times[r] - timed[1].times[r]);
    }
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf(" %.4f %ld %.4f %.4f %.4f %.5f", Median(timed[1].times), timed[1].rss,
                Median(ratios), *lo, *hi, Median(differences));
  }
  std::printf("\n");
  return 0;
}
