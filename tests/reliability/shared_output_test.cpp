// Runs of several program directories on one point directory share one output file (the
// configuration in $XP names it for all of them): each run's findings reach it whole and once,
// also where another run is writing it at the same moment, where a run's write fails, and
// where a signal ends a run in the middle of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persondata/person.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kFindingHead[] = "*Gleiche Adresse:* ";
constexpr const char kWaitLine[] =
    "- Ausgabedatei wird gerade von einem anderen Programm benutzt, warte ...";

// A program directory with `n` stock persons and a buffer PUFFER.1 of `n` senders at their
// addresses under the names "<tag> i": one finding each, told apart from other tags'.
void PrepareProgram(const TempDir& prog, const std::string& tag, int n) {
  std::vector<TPerson> stock, senders;
  for (int i = 1; i <= n; ++i) {
    const auto node = static_cast<std::uint16_t>(i);
    stock.push_back(Fips32Sender("STOCK " + std::to_string(i), node, "S" + std::to_string(i)));
    senders.push_back(Fips32Sender(tag + " " + std::to_string(i), node, "N" + std::to_string(i)));
  }
  prog.Put("NACHSPUR.DAT", Database(stock));
  prog.Put("PUFFER.1", Buffer(senders));
}

// How often each finding's line occurs in `text`.
std::map<std::string, int> Findings(const std::string& text) {
  std::map<std::string, int> out;
  for (std::size_t at = text.find(kFindingHead); at != std::string::npos;
       at = text.find(kFindingHead, at + 1)) {
    ++out[text.substr(at, text.find("\r\n", at) - at)];
  }
  return out;
}

// The findings that the runs of `tags` with `n` senders each make, once each.
std::map<std::string, int> FindingsOf(const std::vector<std::string>& tags, int n) {
  std::map<std::string, int> out;
  for (const std::string& tag : tags) {
    for (int i = 1; i <= n; ++i) {
      out[std::string(kFindingHead) + "STOCK " + std::to_string(i) + " & " + tag + " " +
          std::to_string(i) + " (2:240/" + std::to_string(i) + ".1)"] = 1;
    }
  }
  return out;
}

// The bodies of the messages in `xp`'s AUTOEXEC, one string each.
std::vector<std::string> MessageBodies(const TempDir& xp) {
  std::vector<std::string> out;
  for (const std::string& name : xp.Names("AUTOEXEC")) {
    if (!name.ends_with(".ZER")) continue;
    const std::string msg = xp.Get("AUTOEXEC/" + name);
    const std::size_t body = msg.find("\r\n\r\n");
    if (body != std::string::npos) out.push_back(msg.substr(body + 4));
  }
  return out;
}

// True when `out` is `head` followed by each of `parts` once, whole, in some order: the runs
// wrote the file in turn.
bool IsHeadAndPartsInTurn(const std::string& out, const std::string& head,
                          std::vector<std::string> parts) {
  std::sort(parts.begin(), parts.end());
  do {
    std::string whole = head;
    for (const std::string& p : parts) whole += p;
    if (whole == out) return true;
  } while (std::next_permutation(parts.begin(), parts.end()));
  return false;
}

// Two and three scanners of their own program directories, started together on one point
// directory whose configuration appends to one output file, new or existing: every finding
// of every run is in it once, each run's report whole, as in its message.
TEST(SharedOutputTest, ScannersStartedTogetherAppendInTurn) {
  constexpr int kFindings = 12000;
  constexpr int kTrials = 6;
  struct Case {
    int scanners;
    bool existing;
  };
  const Case cases[] = {{2, false}, {2, true}, {3, false}, {3, true}};
  int waited = 0, runs = 0;
  for (const Case& c : cases) {
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(std::to_string(c.scanners) + " scanners, " +
                   (c.existing ? "existing" : "new") + " output file, trial " +
                   std::to_string(trial));
      TempDir xp;
      xp.MakeDir("AUTOEXEC");
      xp.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT " + xp.path() +
                                 "out.txt\r\nDATEIAPPEND\r\n");
      const std::string old = c.existing ? "old\r\n" : "";
      if (c.existing) xp.Put("out.txt", old);
      std::vector<std::unique_ptr<TempDir>> progs;
      std::vector<std::string> tags;
      for (int k = 0; k < c.scanners; ++k) {
        progs.push_back(std::make_unique<TempDir>());
        tags.push_back("RUN" + std::string(1, static_cast<char>('A' + k)));
        PrepareProgram(*progs.back(), tags.back(), kFindings);
      }
      std::vector<pid_t> pids;
      for (const auto& prog : progs) {
        pids.push_back(Start(*prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()},
                             prog->path() + "console"));
      }
      for (pid_t pid : pids) EXPECT_EQ(WaitAtMost(pid, 120), 0);
      for (const auto& prog : progs) {
        ++runs;
        if (prog->Get("console").find(kWaitLine) != std::string::npos) ++waited;
      }
      const std::string out = xp.Get("out.txt");
      const std::map<std::string, int> got = Findings(out);
      const std::map<std::string, int> want = FindingsOf(tags, kFindings);
      EXPECT_TRUE(got == want) << got.size() << " different findings of " << want.size();
      const std::vector<std::string> bodies = MessageBodies(xp);
      EXPECT_EQ(bodies.size(), static_cast<std::size_t>(c.scanners));
      EXPECT_TRUE(IsHeadAndPartsInTurn(out, old, bodies)) << out.size() << " bytes";
    }
  }
  std::cout << "[ shared   ] " << waited << " of " << runs
            << " runs waited for the output file\n";
}

// A body that a killed run left in `xp`'s AUTOEXEC: `n` findings named after `tag`.
std::string PutLeftOver(const TempDir& xp, const std::string& tag, int n) {
  std::string body;
  for (int i = 1; i <= n; ++i) {
    body += std::string(kFindingHead) + "STOCK " + std::to_string(i) + " & " + tag + " " +
            std::to_string(i) + " (2:240/" + std::to_string(i) + ".1)\r\n\r\n";
  }
  xp.Put("AUTOEXEC/KQWHTMYA.ZE2", body);
  return body;
}

// A point directory whose configuration appends to `out` (and writes no message).
void PreparePoint(const TempDir& xp, const std::string& out) {
  xp.MakeDir("AUTOEXEC");
  xp.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nDATEIOUT " + out + "\r\nDATEIAPPEND\r\n");
}

// Starts the scanner of `prog` on `xp` with an empty buffer, with files limited to `blocks`
// blocks of 512 bytes where that is not 0 (ulimit -f: a write beyond fails with EFBIG).
pid_t StartScan(const TempDir& prog, const TempDir& xp, long blocks, const std::string& console) {
  prog.Put("PUFFER.1", "");
  testkit::RunOptions o;
  o.cwd = prog.path();
  o.env = {"NACHSPUR_HOME=" + prog.path(), "XP=" + xp.path()};
  o.out_file = console;
  o.err_to_out = true;
  if (blocks == 0) {
    o.args = {"PUFFER.1"};
    return testkit::Spawn(Bin("nachspur"), o);
  }
  o.args = {"-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
            Bin("nachspur"), "PUFFER.1"};
  return testkit::Spawn("/bin/sh", o);
}

// Two runs of their own point and program directories deliver large left-overs to one output
// file at once; the append of one of them fails half-way (a file size limit), before or
// after the other's append, to a file one of them created or to one that was there. The
// failing run cuts the file back to the end it found under the lock: the other run's
// report stays whole and nothing of its own stays; its next run appends its findings once.
TEST(SharedOutputTest, AFailingAppendLeavesWhatAnotherRunAppended) {
  constexpr int kTrials = 6;
  constexpr int kFailing = 100000, kOther = 50000;  // about 6 and 3 MB
  int waited = 0, other_waited = 0;
  for (bool existing : {false, true}) {
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(std::string(existing ? "existing" : "new") + " output file, trial " +
                   std::to_string(trial));
      TempDir shared, xp_a, xp_b, prog_a, prog_b;
      const std::string out = shared.path() + "out.txt";
      const std::string old = existing ? "old\r\n" : "";
      if (existing) shared.Put("out.txt", old);
      PreparePoint(xp_a, out);
      PreparePoint(xp_b, out);
      const std::string failing = PutLeftOver(xp_a, "FAILING", kFailing);
      const std::string other = PutLeftOver(xp_b, "OTHER", kOther);
      // The limit lies inside the failing run's sequence wherever it starts.
      const long blocks = static_cast<long>((old.size() + other.size() + failing.size() / 2) / 512);
      const pid_t a = StartScan(prog_a, xp_a, blocks, shared.path() + "console.a");
      const pid_t b = StartScan(prog_b, xp_b, 0, shared.path() + "console.b");
      EXPECT_EQ(WaitAtMost(a, 120), 101);
      EXPECT_EQ(WaitAtMost(b, 120), 0);
      if (shared.Get("console.a").find(kWaitLine) != std::string::npos) ++waited;
      if (shared.Get("console.b").find(kWaitLine) != std::string::npos) ++other_waited;
      const std::string after = shared.Get("out.txt");
      EXPECT_TRUE(after == old + other) << after.size() << " bytes where "
                                        << old.size() + other.size() << " were due";
      EXPECT_EQ(xp_a.Get("AUTOEXEC/KQWHTMYA.ZE2"), failing);

      ASSERT_EQ(WaitAtMost(StartScan(prog_a, xp_a, 0, "/dev/null"), 120), 0);
      const std::string again = shared.Get("out.txt");
      EXPECT_TRUE(again == old + other + failing) << again.size() << " bytes";
      EXPECT_EQ(xp_a.Names("AUTOEXEC"), std::vector<std::string>{});
    }
  }
  std::cout << "[ failing  ] the failing run waited in " << waited << ", the other in "
            << other_waited << " of " << 2 * kTrials << " trials\n";
}

// The output file on a disk too full for the report, new or existing: the append fails with
// error 101 and leaves the file as it was; once there is room, the next run appends each
// finding once.
TEST(SharedOutputTest, AFullDiskUnderTheOutputFileLeavesNoPartOfTheReport) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  constexpr int kFindings = 3000;  // about 190 KB
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing output file" : "new output file");
    TempDir shared, xp, prog;
    SmallDisk disk(shared, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const std::string old = existing ? "old\r\n" : "";
    if (existing) shared.Put("out.txt", old);
    disk.FillUpTo(shared, "filler", 64 * 1024);
    PreparePoint(xp, shared.path() + "out.txt");
    PrepareProgram(prog, "NEW", kFindings);
    ASSERT_EQ(WaitAtMost(Start(prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()},
                               prog.path() + "console"), 120), 101);
    EXPECT_NE(prog.Get("console").find("Runtime error 101 at write " + shared.path() + "out.txt."),
              std::string::npos);
    EXPECT_TRUE(shared.Get("out.txt") == old) << shared.Get("out.txt").size() << " bytes";

    ::unlink((shared.path() + "filler").c_str());
    prog.Put("PUFFER.1", "");
    ASSERT_EQ(WaitAtMost(Start(prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()}), 120), 0);
    const std::string out = shared.Get("out.txt");
    EXPECT_TRUE(out.starts_with(old));
    EXPECT_TRUE(Findings(out) == FindingsOf({"NEW"}, kFindings)) << Findings(out).size();
    EXPECT_EQ(xp.Names("AUTOEXEC"), std::vector<std::string>{});
  }
}

// A FIFO as output file whose reader goes away after some bytes: the next write fails with
// EPIPE, run-time error 101 at the FIFO; the findings stay in the body, and the next run
// with an output file that can be written delivers each once.
TEST(SharedOutputTest, AFifoWhoseReaderGoesIsError101) {
  constexpr int kFindings = 1500;  // about 90 KB, more than a pipe holds
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "DATEIAPPEND" : "replacing");
    TempDir dir;
    const std::string tail = append ? "DATEIAPPEND\r\n" : "";
    dir.MakeDir("AUTOEXEC");
    dir.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nDATEIOUT out.fifo\r\n" + tail);
    PrepareProgram(dir, "NEW", kFindings);
    const std::string fifo = dir.path() + "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the run's no reader
    ASSERT_GE(fd, 0);
    const pid_t pid = Start(dir, "nachspur", {"PUFFER.1"}, {}, dir.path() + "console");
    std::size_t got = 0;
    for (auto end = Clock::now() + std::chrono::seconds(60); got < 1000 && Clock::now() < end;) {
      char buf[100];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got += static_cast<std::size_t>(n);
      if (n <= 0) ::usleep(1000);
    }
    ::close(fd);
    EXPECT_GE(got, 1000u);
    EXPECT_EQ(WaitAtMost(pid, 60), 101);
    EXPECT_NE(dir.Get("console").find("Runtime error 101 at write out.fifo."), std::string::npos);

    dir.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nDATEIOUT out.txt\r\n" + tail);
    dir.Put("PUFFER.1", "");
    ASSERT_EQ(WaitAtMost(Start(dir, "nachspur", {"PUFFER.1"}), 60), 0);
    EXPECT_TRUE(Findings(dir.Get("out.txt")) == FindingsOf({"NEW"}, kFindings));
  }
}

// A run that waits for the output file's lock (another program holds it) says so once, and a
// terminating signal still ends it: the output file is as it was, no work file stays, the
// body keeps the findings, and the next run delivers them once.
TEST(SharedOutputTest, ARunWaitingForTheOutputFileEndsByTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir xp, prog;
    PreparePoint(xp, xp.path() + "out.txt");
    xp.Put("out.txt", "old\r\n");
    PrepareProgram(prog, "NEW", 50);
    const int held = ::open((xp.path() + "out.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t pid = Start(prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()},
                            prog.path() + "console");
    bool waits = false;
    for (auto end = Clock::now() + std::chrono::seconds(30); !waits && Clock::now() < end;) {
      waits = prog.Get("console").find(kWaitLine) != std::string::npos;
      if (!waits) ::usleep(2000);
    }
    ASSERT_TRUE(waits) << prog.Get("console");
    ::kill(pid, sig);
    EXPECT_EQ(WaitAtMost(pid, 30), 128 + sig);
    ::close(held);
    EXPECT_EQ(xp.Get("out.txt"), "old\r\n");
    const std::vector<std::string> left = xp.Names("AUTOEXEC");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".ZE2")) << left[0];

    prog.Put("PUFFER.1", "");
    ASSERT_EQ(WaitAtMost(Start(prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()},
                               prog.path() + "console"), 30), 0);
    EXPECT_EQ(prog.Get("console").find(kWaitLine), std::string::npos);
    const std::string out = xp.Get("out.txt");
    EXPECT_TRUE(out.starts_with("old\r\n"));
    EXPECT_TRUE(Findings(out) == FindingsOf({"NEW"}, 50)) << out;
  }
}

}  // namespace
}  // namespace nachspur::reliability
