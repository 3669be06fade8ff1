// The report of a scan reaches its output file and message also when the run is killed, and
// an output file that is a FIFO neither hangs the run nor loses the report.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persondata/person.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kFindingHead[] = "*Gleiche Adresse:* ";

// A database of `n` persons, one per address.
std::vector<TPerson> Stock(int n) {
  std::vector<TPerson> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back(Fips32Sender("STOCK " + std::to_string(i), static_cast<std::uint16_t>(i),
                         "S" + std::to_string(i)));
  }
  return out;
}

// Senders at the addresses of stock persons `from` to `to`, under other names: one finding
// each.
std::vector<TPerson> Intruders(int from, int to, const std::string& name = "NEW") {
  std::vector<TPerson> out;
  for (int i = from; i <= to; ++i) {
    out.push_back(Fips32Sender(name + " " + std::to_string(i), static_cast<std::uint16_t>(i),
                         "N" + std::to_string(i)));
  }
  return out;
}

void Prepare(const TempDir& dir, const std::string& config, int stock) {
  dir.Put("NACHSPUR.CFG", config);
  dir.Put("NACHSPUR.DAT", Database(Stock(stock)));
  ::mkdir((dir.path() + "AUTOEXEC").c_str(), 0755);
}

// The names of the AUTOEXEC directory's files that end in `ext`, as paths below `dir`.
std::vector<std::string> Autoexec(const TempDir& dir, const std::string& ext) {
  std::vector<std::string> out;
  const std::string sub = dir.path() + "AUTOEXEC/";
  if (DIR* d = ::opendir(sub.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > ext.size() && n.ends_with(ext)) out.push_back("AUTOEXEC/" + n);
    }
    ::closedir(d);
  }
  return out;
}

// The bodies of all messages in the directory, one after the other.
std::string MessageBodies(const TempDir& dir) {
  std::string out;
  for (const std::string& name : Autoexec(dir, ".ZER")) {
    const std::string msg = dir.Get(name);
    const std::size_t body = msg.find("\r\n\r\n");
    EXPECT_NE(body, std::string::npos) << name;
    if (body != std::string::npos) out += msg.substr(body + 4);
  }
  return out;
}

// How often each finding's heading line occurs in `text`; a heading cut short by the next
// one (a copy that a kill ended half-way) counts as far as it goes.
std::map<std::string, int> Blocks(const std::string& text) {
  std::map<std::string, int> out;
  for (std::size_t at = text.find(kFindingHead); at != std::string::npos;) {
    const std::size_t next = text.find(kFindingHead, at + 1);
    ++out[text.substr(at, std::min(text.find("\r\n", at), next) - at)];
    at = next;
  }
  return out;
}

// Every block of `want` is in `got` once or twice, and nothing else is but at most `cut`
// blocks cut short.
void ExpectDeliveredOnceOrTwice(const std::map<std::string, int>& want,
                                const std::map<std::string, int>& got, const char* where,
                                int cut, int& doubled) {
  for (const auto& [block, n] : want) {
    auto it = got.find(block);
    const int seen = it == got.end() ? 0 : it->second;
    EXPECT_GE(seen, 1) << where << ": lost " << block;
    EXPECT_LE(seen, 2) << where << ": " << block;
    if (seen == 2) ++doubled;
  }
  int foreign = 0;
  for (const auto& [block, n] : got) {
    if (want.count(block)) continue;
    foreign += n;
    EXPECT_LE(foreign, cut) << where << ": " << block;
  }
}

struct KillFigures {
  int killed = 0;   // runs the kill ended (the others had finished)
  int doubled = 0;  // findings delivered twice, in the messages and the output file
};

// `trials` runs, each prepared afresh, killed after a random time of up to `span_us`
// microseconds and then run once more to its end: every finding of `want` reaches the
// messages and the output file at least once and at most twice (a kill during the copy into
// the output file leaves the part copied so far before the whole that the next run appends),
// and no body or work file stays in AUTOEXEC.
KillFigures KillAndRunAgain(int trials, std::uint32_t seed, long span_us,
                            const std::function<void(const TempDir&)>& prepare,
                            const std::map<std::string, int>& want) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> at(0, span_us);
  KillFigures f;
  for (int trial = 0; trial < trials; ++trial) {
    const long delay = at(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(delay) +
                 " us");
    TempDir dir;
    prepare(dir);
    const int first = KilledAfter(dir, "nachspur", {"PUFFER.1"}, delay);
    EXPECT_TRUE(first == 0 || first == 128 + SIGKILL) << first;
    if (first != 0) ++f.killed;
    EXPECT_EQ(WaitAtMost(Start(dir, "nachspur", {"PUFFER.1"}), 120), 0);
    // A SIGKILL inside a body write that crosses a page can leave the body's last finding
    // cut short; the next run delivers that part and then the whole finding.
    ExpectDeliveredOnceOrTwice(want, Blocks(MessageBodies(dir)), "messages", 1, f.doubled);
    ExpectDeliveredOnceOrTwice(want, Blocks(dir.Get("out.txt")), "output file", 1, f.doubled);
    EXPECT_EQ(Autoexec(dir, ".ZE2"), std::vector<std::string>{});
    EXPECT_EQ(Autoexec(dir, ".TMP"), std::vector<std::string>{});
  }
  return f;
}

constexpr const char kConfig[] =
    "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT out.txt\r\nDATEIAPPEND\r\n";

// Killed at random moments, then run once more on the same buffer: every finding of an
// uninterrupted run reaches the messages and the output file, and at most twice (where the
// kill fell between a finding's write and its person's store, or after a delivery and
// before the body's removal).
TEST(InterruptedRunTest, KilledScansLoseNoFinding) {
  constexpr int kFindings = 2500;
  const std::string buffer = Buffer(Intruders(1, kFindings));
  TempDir clean;
  Prepare(clean, kConfig, kFindings);
  clean.Put("PUFFER.1", buffer);
  const auto t0 = Clock::now();
  ASSERT_EQ(WaitAtMost(Start(clean, "nachspur", {"PUFFER.1"}), 120), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  const std::map<std::string, int> want = Blocks(MessageBodies(clean));
  ASSERT_EQ(want.size(), static_cast<std::size_t>(kFindings));
  ASSERT_EQ(Blocks(clean.Get("out.txt")), want);

  const KillFigures f = KillAndRunAgain(30, 20240611, span.count() * 6 / 5, [&](const TempDir& dir) {
    Prepare(dir, kConfig, kFindings);
    dir.Put("PUFFER.1", buffer);
  }, want);
  std::cout << "[ kills    ] " << f.killed << " of 30 runs killed, " << f.doubled
            << " findings delivered twice\n";
}

// Holds the write end of a FIFO that a run reads as its buffer: the run waits for more
// senders with its body locked, until the end is closed.
class FifoBuffer {
 public:
  explicit FifoBuffer(const std::string& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }
  ~FifoBuffer() { Close(); }
  // Opens the write end once the run reads; false after `seconds` without a reader.
  bool Open(int seconds) {
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd_ >= 0) return ::fcntl(fd_, F_SETFL, 0) == 0;
      ::usleep(10000);
    }
    return false;
  }
  void Write(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// A run of another program directory on the same point directory finds the body of a run in
// progress under its final name, and leaves it alone: that run delivers it itself.
TEST(InterruptedRunTest, ALiveRunsBodyIsNeverTaken) {
  TempDir xp, prog_a, prog_b;
  ::mkdir((xp.path() + "AUTOEXEC").c_str(), 0755);
  Prepare(prog_a, "ADRESSE\r\nRAM\r\nNACHRICHT\r\n", 10);
  Prepare(prog_b, "ADRESSE\r\nRAM\r\nNACHRICHT\r\n", 10);
  FifoBuffer fifo(prog_a.path() + "PUFFER.A");
  const pid_t a = Start(prog_a, "nachspur", {"PUFFER.A"}, {"XP=" + xp.path()});
  ASSERT_TRUE(fifo.Open(30)) << "the run never read its buffer";
  // One finding, then enough senders without one that it is registered and written.
  std::vector<TPerson> senders = Intruders(3, 3, "LIVE");
  for (int i = 0; i < 3000; ++i) {
    senders.push_back(Fips32Sender("QUIET " + std::to_string(i), static_cast<std::uint16_t>(20000 + i),
                             "Q" + std::to_string(i)));
  }
  fifo.Write(Buffer(senders));
  std::string live_body;
  for (auto end = Clock::now() + std::chrono::seconds(30);
       live_body.find("LIVE 3") == std::string::npos && Clock::now() < end; ::usleep(10000)) {
    for (const std::string& name : Autoexec(xp, ".ZE2")) live_body = xp.Get(name);
  }
  ASSERT_NE(live_body.find("LIVE 3"), std::string::npos) << "the finding never reached the body";

  prog_b.Put("PUFFER.B", Buffer(Intruders(5, 5, "OTHER")));
  ASSERT_EQ(WaitAtMost(Start(prog_b, "nachspur", {"PUFFER.B"}, {"XP=" + xp.path()}), 60), 0);
  EXPECT_EQ(Blocks(MessageBodies(xp)),
            (std::map<std::string, int>{{"*Gleiche Adresse:* STOCK 5 & OTHER 5 (2:240/5.1)", 1}}));
  EXPECT_EQ(Autoexec(xp, ".ZE2").size(), 1u);

  fifo.Close();
  ASSERT_EQ(WaitAtMost(a, 60), 0);
  EXPECT_EQ(Blocks(MessageBodies(xp)),
            (std::map<std::string, int>{{"*Gleiche Adresse:* STOCK 3 & LIVE 3 (2:240/3.1)", 1},
                                        {"*Gleiche Adresse:* STOCK 5 & OTHER 5 (2:240/5.1)", 1}}));
  EXPECT_EQ(Autoexec(xp, ".ZE2"), std::vector<std::string>{});
}

// Reads the FIFO at `path` while the run `pid` lasts (at most `seconds`); returns what came,
// and the run's exit code in `code` (-1 when it hung and was killed).
std::string ReadWhileRunning(int fd, pid_t pid, int seconds, int& code) {
  std::string got;
  code = -1;
  bool ended = false;
  for (auto end = Clock::now() + std::chrono::seconds(seconds);;) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 50);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    if (ended) return got;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ended = true;  // one more read for what is still in the pipe
    } else if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return got;
    } else if (n == 0) {
      ::usleep(1000);  // no writer yet
    }
  }
}

// A FIFO with a reader as output file gets the whole report, more than a pipe holds,
// appended or not.
TEST(OutputFifoTest, AReaderGetsTheWholeReport) {
  constexpr int kFindings = 1500;  // about 90 KB of report
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "DATEIAPPEND" : "replacing");
    TempDir dir;
    Prepare(dir,
            std::string("ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT out.fifo\r\n") +
                (append ? "DATEIAPPEND\r\n" : ""),
            kFindings);
    dir.Put("PUFFER.1", Buffer(Intruders(1, kFindings)));
    ASSERT_EQ(::mkfifo((dir.path() + "out.fifo").c_str(), 0600), 0);
    const int fd = ::open((dir.path() + "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int code = 0;
    const std::string got = ReadWhileRunning(fd, Start(dir, "nachspur", {"PUFFER.1"}), 120, code);
    ::close(fd);
    EXPECT_EQ(code, 0);
    EXPECT_GT(got.size(), 65536u);
    EXPECT_EQ(got, MessageBodies(dir));
    EXPECT_EQ(Blocks(got).size(), static_cast<std::size_t>(kFindings));
  }
}

// A FIFO without a reader ends the run with error 5 at once, where it would have waited for
// ever; its body stays, and the next run with an output file that can be written delivers it.
TEST(OutputFifoTest, NoReaderIsError5AndTheNextRunDelivers) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "DATEIAPPEND" : "replacing");
    TempDir dir;
    const std::string tail = append ? "DATEIAPPEND\r\n" : "";
    Prepare(dir, "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT out.fifo\r\n" + tail, 1500);
    dir.Put("PUFFER.1", Buffer(Intruders(1, 1500)));
    ASSERT_EQ(::mkfifo((dir.path() + "out.fifo").c_str(), 0600), 0);
    ASSERT_EQ(WaitAtMost(Start(dir, "nachspur", {"PUFFER.1"}), 60), 5);
    EXPECT_EQ(Autoexec(dir, ".ZER"), std::vector<std::string>{});
    ASSERT_EQ(Autoexec(dir, ".ZE2").size(), 1u);

    dir.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT out.txt\r\n" + tail);
    dir.Put("PUFFER.2", "");
    ASSERT_EQ(WaitAtMost(Start(dir, "nachspur", {"PUFFER.2"}), 60), 0);
    EXPECT_EQ(Blocks(dir.Get("out.txt")).size(), 1500u);
    EXPECT_EQ(dir.Get("out.txt"), MessageBodies(dir));
    EXPECT_EQ(Autoexec(dir, ".ZE2"), std::vector<std::string>{});
  }
}

// The findings of every block of `blocks` bodies in AUTOEXEC, one after the other.
std::string Bodies(const TempDir& dir) {
  std::string out;
  for (const std::string& name : Autoexec(dir, ".ZE2")) out += dir.Get(name);
  return out;
}

// A body that a killed run left: `n` findings of the form a scan writes, from `first` on,
// its last line cut short.
std::string KilledRunsBody(int first, int n) {
  std::string body;
  for (int i = first; i < first + n; ++i) {
    body += std::string(kFindingHead) + "STOCK " + std::to_string(i) + " & EARLIER " +
            std::to_string(i) + " (2:240/" + std::to_string(i) + ".1)\r\n\r\n";
  }
  return body + std::string(kFindingHead) + "CUT SHORT";
}

// Runs that fail at their output file, again and again, each with findings of its own: the
// bodies they leave hold each finding once, and the run that can write the output file
// delivers every finding once, in the output file and in the message.
TEST(FailingOutputTest, SixteenFailingRunsThenOneDeliversEachFindingOnce) {
  struct Case {
    const char* what;
    std::string output;  // the DATEIOUT of the failing runs
    int code;
  };
  const Case cases[] = {
      {"a directory that does not exist", "nodir/out.txt", 3},
      {"a FIFO without a reader", "out.fifo", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Prepare(dir, "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT " + c.output + "\r\n", 200);
    ::mkfifo((dir.path() + "out.fifo").c_str(), 0600);
    for (int run = 0; run < 16; ++run) {
      const std::string buffer = Buffer(Intruders(run * 10 + 1, run * 10 + 10));
      dir.Put("PUFFER.1", buffer);
      ASSERT_EQ(WaitAtMost(Start(dir, "nachspur", {"PUFFER.1"}), 60), c.code) << run;
      const std::map<std::string, int> kept = Blocks(Bodies(dir));
      EXPECT_EQ(kept.size(), static_cast<std::size_t>(run + 1) * 10) << run;
      for (const auto& [block, n] : kept) EXPECT_EQ(n, 1) << block;
      EXPECT_EQ(Autoexec(dir, ".ZER"), std::vector<std::string>{});
      EXPECT_EQ(Autoexec(dir, ".TMP"), std::vector<std::string>{});
    }
    const std::map<std::string, int> want = Blocks(Bodies(dir));
    dir.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT out.txt\r\n");
    dir.Put("PUFFER.1", "");
    ASSERT_EQ(WaitAtMost(Start(dir, "nachspur", {"PUFFER.1"}), 60), 0);
    EXPECT_EQ(Blocks(dir.Get("out.txt")), want);
    EXPECT_EQ(Blocks(MessageBodies(dir)), want);
    EXPECT_EQ(want.size(), 160u);
    EXPECT_EQ(Autoexec(dir, ".ZE2"), std::vector<std::string>{});
  }
}

// Two program directories on one AUTOEXEC: the run of the one without an output leaves a
// left-over alone, and the other's next run delivers it.
TEST(SharedAutoexecTest, ARunWithoutAnOutputLeavesALeftOverForOneWithAnOutput) {
  TempDir xp, with_output, without;
  ::mkdir((xp.path() + "AUTOEXEC").c_str(), 0755);
  Prepare(with_output, "ADRESSE\r\nRAM\r\nNACHRICHT\r\n", 10);
  Prepare(without, "ADRESSE\r\nRAM\r\n", 10);
  const std::string left = KilledRunsBody(1, 3);
  xp.Put("AUTOEXEC/KQWHTMYA.ZE2", left);
  without.Put("PUFFER.1", Buffer(Intruders(5, 5)));
  ASSERT_EQ(WaitAtMost(Start(without, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()}), 60), 0);
  EXPECT_EQ(xp.Get("AUTOEXEC/KQWHTMYA.ZE2"), left);
  EXPECT_EQ(xp.Names("AUTOEXEC"), std::vector<std::string>{"KQWHTMYA.ZE2"});

  with_output.Put("PUFFER.1", "");
  ASSERT_EQ(WaitAtMost(Start(with_output, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()}), 60), 0);
  EXPECT_EQ(MessageBodies(xp), left + "\r\n");
  EXPECT_EQ(Autoexec(xp, ".ZE2"), std::vector<std::string>{});
}

// Killed at random moments while it delivers a large left-over, then run once more: every
// finding reaches the messages and the output file at least once and at most twice, and no
// work file or body stays in AUTOEXEC.
TEST(InterruptedRunTest, KilledDeliveriesOfALargeLeftOverLoseNoFinding) {
  constexpr int kLeftOver = 200000;  // about 12 MB
  const std::string left = KilledRunsBody(1, kLeftOver);
  const std::string buffer = Buffer(Intruders(1, 50));
  auto prepare = [&](const TempDir& dir) {
    Prepare(dir, kConfig, 100);
    dir.Put("PUFFER.1", buffer);
    dir.Put("AUTOEXEC/KQWHTMYA.ZE2", left);
  };
  TempDir clean;
  prepare(clean);
  const auto t0 = Clock::now();
  ASSERT_EQ(WaitAtMost(Start(clean, "nachspur", {"PUFFER.1"}), 120), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  const std::map<std::string, int> want = Blocks(MessageBodies(clean));
  ASSERT_EQ(want.size(), static_cast<std::size_t>(kLeftOver + 1 + 50));
  ASSERT_EQ(Blocks(clean.Get("out.txt")), want);

  const KillFigures f = KillAndRunAgain(40, 20270102, span.count(), prepare, want);
  std::cout << "[ kills    ] " << f.killed << " of 40 deliveries killed, " << f.doubled
            << " findings delivered twice\n";
}

// SIGTERM while the output file takes a large sequence appended, to a file that was there or
// to one the delivery created: it is cut back to its length before, and the next run appends
// the sequence once.
TEST(InterruptedRunTest, SignalDuringAnAppendCutsTheOutputFileBack) {
  const std::string left = KilledRunsBody(1, 400000);
  int cut = 0;
  for (bool existing : {true, false}) {
    const std::string old = existing ? "old\r\n" : "";
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(std::string(existing ? "existing" : "new") + " output file, trial " +
                   std::to_string(trial));
      TempDir dir;
      Prepare(dir, "ADRESSE\r\nRAM\r\nDATEIOUT out.txt\r\nDATEIAPPEND\r\n", 10);
      dir.Put("PUFFER.1", "");
      if (existing) dir.Put("out.txt", old);
      dir.Put("AUTOEXEC/KQWHTMYA.ZE2", left);
      const pid_t pid = Start(dir, "nachspur", {"PUFFER.1"});
      struct stat st{};
      for (auto end = Clock::now() + std::chrono::seconds(30);
           Clock::now() < end && (::stat((dir.path() + "out.txt").c_str(), &st) != 0 ||
                                  st.st_size <= static_cast<off_t>(old.size()));) {
      }
      ::kill(pid, SIGTERM);
      const int code = Wait(pid);
      const std::string whole = old + left + "\r\n";
      // The files are large: compared without printing them.
      auto out_is = [&](const std::string& want) {
        const std::string out = dir.Get("out.txt");
        EXPECT_TRUE(out == want) << out.size() << " bytes where " << want.size() << " were due";
      };
      if (code == 128 + SIGTERM) {
        // Cut back, unless the signal came in the moment between the end of the delivery
        // and the end of the run: then the left-over may have been removed already.
        const bool delivered = dir.Get("out.txt") == whole;
        const bool stays = dir.Has("AUTOEXEC/KQWHTMYA.ZE2");
        if (!delivered) {
          ++cut;
          out_is(old);
          EXPECT_TRUE(stays && dir.Get("AUTOEXEC/KQWHTMYA.ZE2") == left);
        }
        ASSERT_EQ(WaitAtMost(Start(dir, "nachspur", {"PUFFER.1"}), 60), 0);
        out_is(delivered && stays ? whole + left + "\r\n" : whole);
      } else {
        EXPECT_EQ(code, 0);
        out_is(whole);
      }
      EXPECT_EQ(dir.Names("AUTOEXEC"), std::vector<std::string>{});
    }
  }
  std::cout << "[ signals  ] " << cut << " of 10 appends cut back\n";
}

}  // namespace
}  // namespace nachspur::reliability
