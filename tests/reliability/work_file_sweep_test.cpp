// Work files with random names in the program directory: what a SIGKILL leaves of them is
// removed by the next run of the scanner or the database tool, and that removal leaves alone
// every file that is not such a left-over of this user's runs.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persondata/person.h"

#include "dbtool/commands.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kConfig[] = "MAILER\r\nADRESSE\r\nRAM\r\nEXCLUDE NAME STOCK 1\r\n";

// --- Kills at random moments, then one run ---

struct KillCase {
  const char* name;
  std::vector<std::string> command;  // the program and its arguments
  int persons;                       // in the database; 0: there is none, the run makes it
  bool terminal;                     // the command runs on a pseudo terminal
  int trials;
  std::vector<std::string> then;     // the run after the kill
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kScan = {"nachspur", "PUFFER.1"};
const std::vector<std::string> kList = {"nachspdb", "DB"};

const KillCase kKillCases[] = {
    {"DELEXC", {"nachspdb", "DELEXC"}, 60000, false, 40, kScan},
    {"DUPEAUTO", {"nachspdb", "DUPEAUTO"}, 60000, false, 100, kList},
    {"DB on a terminal", kList, 60000, true, 30, kScan},
    {"DB on a file, creating the database", kList, 0, false, 150, kScan},
    {"scan creating the database", kScan, 0, false, 150, kList},
};

// Starts the command in `d`, on a terminal whose output is read away or with its output in
// a file, and kills it after `delay_us`; the command's exit code, or 128 + SIGKILL.
int RunAndKill(const TempDir& d, const KillCase& c, long delay_us) {
  const std::vector<std::string> args(c.command.begin() + 1, c.command.end());
  if (!c.terminal) {
    const pid_t pid = Start(d, c.command[0], args, {}, d.path() + "console");
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(pid, SIGKILL);
    return Wait(pid);
  }
  testkit::RunOptions o = testkit::InPointDir(d.path(), args, {"TERM=xterm"});
  const testkit::TerminalChild child = testkit::SpawnOnTerminal(Bin(c.command[0]), o, 25, 80);
  const auto end = Clock::now() + std::chrono::microseconds(delay_us);
  char buf[4096];
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    pollfd p = {child.master, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    if (::poll(&p, 1, static_cast<int>(left)) > 0 && ::read(child.master, buf, sizeof buf) <= 0) {
      break;
    }
  }
  ::kill(child.pid, SIGKILL);
  const int code = Wait(child.pid);
  ::close(child.master);
  return code;
}

// How long the command runs to the point where it has nothing left to do: its end, or, on
// a terminal, the lister drawn and waiting for a key (then it is ended).
long Span(const KillCase& c, const std::function<void(const TempDir&)>& prepare) {
  TempDir d;
  prepare(d);
  const auto t0 = Clock::now();
  if (!c.terminal) {
    const std::vector<std::string> args(c.command.begin() + 1, c.command.end());
    EXPECT_EQ(WaitAtMost(Start(d, c.command[0], args, {}, d.path() + "console"), 120), 0);
  } else {
    const std::vector<std::string> args(c.command.begin() + 1, c.command.end());
    testkit::RunOptions o = testkit::InPointDir(d.path(), args, {"TERM=xterm"});
    const testkit::TerminalChild child = testkit::SpawnOnTerminal(Bin(c.command[0]), o, 25, 80);
    std::string screen;
    char buf[4096];
    // The lister shows its status line once the listing is drawn.
    while (screen.find("Spalte") == std::string::npos) {
      pollfd p = {child.master, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::read(child.master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(RandomWorkFiles(d).size(), 1u) << "the listing the lister shows";
    ::kill(child.pid, SIGKILL);
    Wait(child.pid);
    ::close(child.master);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

class KilledWorkFileTest : public ::testing::TestWithParam<KillCase> {};

// Killed at random moments up to a little after the work is done, then run once: the run
// after leaves no work file with a random name, wherever the kill fell.
TEST_P(KilledWorkFileTest, TheNextRunLeavesNoRandomWorkFile) {
  const KillCase& c = GetParam();
  const std::string db = c.persons > 0 ? Database(StockWithDuplicates(c.persons)) : std::string();
  const std::string buffer = Buffer({Fips32Sender("NEW SENDER", 7, "N1")});
  const auto prepare = [&](const TempDir& d) {
    d.Put("NACHSPUR.CFG", kConfig);
    if (!db.empty()) d.Put("NACHSPUR.DAT", db);
    d.Put("PUFFER.1", buffer);
    d.MakeDir("AUTOEXEC");
  };
  const long span = Span(c, prepare);
  std::mt19937 random(20270103);
  std::uniform_int_distribution<long> at(0, span * 6 / 5);
  int killed = 0, left = 0;
  for (int trial = 0; trial < c.trials; ++trial) {
    const long delay = at(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(delay) +
                 " us");
    TempDir d;
    prepare(d);
    const int status = RunAndKill(d, c, delay);
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    if (status != 0) ++killed;
    if (!RandomWorkFiles(d).empty()) ++left;
    const std::vector<std::string> args(c.then.begin() + 1, c.then.end());
    ASSERT_EQ(WaitAtMost(Start(d, c.then[0], args, {}, d.path() + "console"), 120), 0)
        << d.Get("console");
    EXPECT_EQ(RandomWorkFiles(d), std::vector<std::string>{});
  }
  std::cout << "[ kills    ] " << c.name << ": " << killed << " of " << c.trials
            << " runs killed, " << left << " left a work file\n";
}

INSTANTIATE_TEST_SUITE_P(Commands, KilledWorkFileTest, ::testing::ValuesIn(kKillCases));

// --- What the runs remove, and what they leave alone ---

// The runs that clear the program directory: a scan and the DB command on a file.
struct SweepingRun {
  std::string program;
  std::vector<std::string> args;
};
const SweepingRun kRuns[] = {{"nachspur", {"PUFFER.1"}}, {"nachspdb", {"DB"}}};

// A program directory whose database is a link to data/NACHSPUR.DAT.
void PrepareLinked(const TempDir& d) {
  d.Put("NACHSPUR.CFG", kConfig);
  d.MakeDir("AUTOEXEC");
  d.MakeDir("data");
  d.Put("data/NACHSPUR.DAT", Database(StockWithDuplicates(20)));
  ASSERT_EQ(::symlink("data/NACHSPUR.DAT", (d / "NACHSPUR.DAT").c_str()), 0);
  d.Put("PUFFER.1", Buffer({Fips32Sender("NEW SENDER", 7, "N1")}));
}

std::string Listing(const std::vector<TPerson>& persons) {
  std::string out;
  for (const TPerson& p : persons) out += ListingLine(p) + "\r\n";
  return out;
}

// What the killed commands leave: an empty file, a new database, a rewrite's copy cut short
// and a listing, beside the program's files and beside the file its database links to.
TEST(StaleWorkFileTest, EachRunRemovesTheLeftOversOfKilledRuns) {
  const std::string copy = Database(StockWithDuplicates(300));
  const std::string listing = Listing(StockWithDuplicates(300));
  const struct {
    const char* what;
    std::string bytes;
  } kLeftOvers[] = {
      {"an empty file", ""},
      {"a new database", Database({})},
      {"a copy of the database cut short", copy.substr(0, 8192)},
      {"a listing", listing},
      {"a listing cut short", listing.substr(0, 16384)},
  };
  for (const SweepingRun& r : kRuns) {
    for (const auto& left : kLeftOvers) {
      SCOPED_TRACE(r.program + ": " + left.what);
      TempDir d;
      PrepareLinked(d);
      d.Put("KQWHTMXA.TMP", left.bytes);
      d.Put("data/AYBXCWDV.TMP", left.bytes);
      ASSERT_EQ(Wait(Start(d, r.program, r.args, {}, d.path() + "console")), 0)
          << d.Get("console");
      EXPECT_EQ(RandomWorkFiles(d), std::vector<std::string>{});
      EXPECT_EQ(RandomWorkFiles(d, "data"), std::vector<std::string>{});
    }
  }
}

// A file `name` of the program directory, planted before the runs; `hold` keeps what it
// needs open while they run.
struct Planted {
  const char* what;
  std::string name;
  std::function<void(const TempDir&, const std::string& path, std::vector<int>& hold)> plant;
};

const std::string kVersionOnly = Database({});

const Planted kLeftAlone[] = {
    {"a symbolic link to a new database", "KQWHTMXA.TMP",
     [](const TempDir& d, const std::string& path, std::vector<int>&) {
       d.Put("new.dat", kVersionOnly);
       ASSERT_EQ(::symlink("new.dat", path.c_str()), 0);
     }},
    {"another user's new database", "KQWHTMXA.TMP",
     [](const TempDir& d, const std::string& path, std::vector<int>&) {
       const passwd* nobody = ::getpwnam("nobody");
       if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and user nobody";
       d.Put("KQWHTMXA.TMP", kVersionOnly);
       ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
     }},
    {"a new database with a second link", "KQWHTMXA.TMP",
     [](const TempDir& d, const std::string& path, std::vector<int>&) {
       d.Put("KQWHTMXA.TMP", kVersionOnly);
       ASSERT_EQ(::link(path.c_str(), (d / "second.dat").c_str()), 0);
     }},
    {"the empty work file of a live run", "KQWHTMXA.TMP",
     [](const TempDir& d, const std::string& path, std::vector<int>& hold) {
       d.Put("KQWHTMXA.TMP", "");
       const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
       ASSERT_GE(fd, 0);
       ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
       hold.push_back(fd);
     }},
    {"a listing a live run shows", "KQWHTMXA.TMP",
     [](const TempDir& d, const std::string& path, std::vector<int>& hold) {
       d.Put("KQWHTMXA.TMP", Listing(StockWithDuplicates(5)));
       const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
       ASSERT_GE(fd, 0);
       ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
       hold.push_back(fd);
     }},
    {"another program's text", "KQWHTMXA.TMP",
     [](const TempDir& d, const std::string&, std::vector<int>&) {
       d.Put("KQWHTMXA.TMP", "Notizen zum Export\r\n");
     }},
    {"a database of the older layout", "KQWHTMXA.TMP",
     [](const TempDir& d, const std::string&, std::vector<int>&) {
       d.Put("KQWHTMXA.TMP", testkit::Database20(StockWithDuplicates(3)));
     }},
    {"a name in lower case", "kqwhtmxa.tmp",
     [](const TempDir& d, const std::string&, std::vector<int>&) {
       d.Put("kqwhtmxa.tmp", kVersionOnly);
     }},
    {"a name of seven letters", "KQWHTMX.TMP",
     [](const TempDir& d, const std::string&, std::vector<int>&) {
       d.Put("KQWHTMX.TMP", kVersionOnly);
     }},
    {"a name with a Z", "KQWHTMXZ.TMP",
     [](const TempDir& d, const std::string&, std::vector<int>&) {
       d.Put("KQWHTMXZ.TMP", kVersionOnly);
     }},
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.what; }

struct Entry {
  bool exists = false;
  mode_t type = 0;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};

Entry EntryAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_mode & S_IFMT, testkit::ReadBytes(path)};
}

class LeftAloneTest : public ::testing::TestWithParam<Planted> {};

// A scan and the DB command leave the file as it was.
TEST_P(LeftAloneTest, TheRunsLeaveIt) {
  const Planted& p = GetParam();
  TempDir d;
  PrepareLinked(d);
  std::vector<int> hold;
  p.plant(d, d / p.name, hold);
  if (IsSkipped() || HasFatalFailure()) return;
  const Entry before = EntryAt(d / p.name);
  ASSERT_TRUE(before.exists);
  for (const SweepingRun& r : kRuns) {
    SCOPED_TRACE(r.program);
    ASSERT_EQ(Wait(Start(d, r.program, r.args, {}, d.path() + "console")), 0)
        << d.Get("console");
    EXPECT_EQ(EntryAt(d / p.name), before);
  }
  for (int fd : hold) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Files, LeftAloneTest, ::testing::ValuesIn(kLeftAlone));

// The lister lets the directory go while it shows its listing: a scan in the same program
// directory meanwhile, and one of another program directory whose database links to this
// one's, leave the listing shown.
TEST(StaleWorkFileTest, TheListingOfALiveListerStays) {
  TempDir d, other;
  d.Put("NACHSPUR.CFG", kConfig);
  d.MakeDir("AUTOEXEC");
  d.Put("NACHSPUR.DAT", Database(StockWithDuplicates(200)));
  d.Put("PUFFER.1", Buffer({Fips32Sender("NEW SENDER", 7, "N1")}));
  other.Put("NACHSPUR.CFG", kConfig);
  other.MakeDir("AUTOEXEC");
  other.Put("PUFFER.1", Buffer({Fips32Sender("OTHER SENDER", 8, "N2")}));
  ASSERT_EQ(::symlink((d / "NACHSPUR.DAT").c_str(), (other / "NACHSPUR.DAT").c_str()), 0);
  testkit::RunOptions o = testkit::InPointDir(d.path(), {"DB"}, {"TERM=xterm"});
  const testkit::TerminalChild lister = testkit::SpawnOnTerminal(Bin("nachspdb"), o, 25, 80);
  std::string screen;
  char buf[4096];
  while (screen.find("Spalte") == std::string::npos) {
    pollfd p = {lister.master, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(lister.master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
  }
  const std::vector<std::string> shown = RandomWorkFiles(d);
  EXPECT_EQ(shown.size(), 1u) << screen;
  EXPECT_EQ(WaitAtMost(Start(d, "nachspur", {"PUFFER.1"}, {}, d.path() + "console"), 60), 0)
      << d.Get("console");
  EXPECT_EQ(RandomWorkFiles(d), shown);
  EXPECT_EQ(WaitAtMost(Start(other, "nachspur", {"PUFFER.1"}, {}, other.path() + "console"), 60),
            0)
      << other.Get("console");
  EXPECT_EQ(RandomWorkFiles(d), shown);
  ::kill(lister.pid, SIGKILL);
  Wait(lister.pid);
  ::close(lister.master);
}

// Where the file system cannot lock, a left-over cannot be told from a live run's file: the
// runs remove none.
#ifdef NACHSPUR_NO_FLOCK_SHIM
TEST(StaleWorkFileTest, AFileSystemWithoutLocksKeepsThemAll) {
  const std::string preload = std::string("LD_PRELOAD=") + NACHSPUR_NO_FLOCK_SHIM;
  for (const SweepingRun& r : kRuns) {
    SCOPED_TRACE(r.program);
    TempDir d;
    PrepareLinked(d);
    d.Put("KQWHTMXA.TMP", "");
    d.Put("data/AYBXCWDV.TMP", kVersionOnly);
    ASSERT_EQ(Wait(Start(d, r.program, r.args, {preload}, d.path() + "console")), 0)
        << d.Get("console");
    EXPECT_EQ(RandomWorkFiles(d), std::vector<std::string>{"KQWHTMXA.TMP"});
    EXPECT_EQ(RandomWorkFiles(d, "data"), std::vector<std::string>{"AYBXCWDV.TMP"});
  }
}
#endif

// A stale file beside the linked database in a directory the user may not write: the runs
// leave it, say nothing of it and end as they would without it.
TEST(StaleWorkFileTest, ARemovalTheFileSystemRefusesIsSkippedWithoutAWord) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and user nobody";
  for (const SweepingRun& r : kRuns) {
    SCOPED_TRACE(r.program);
    TempDir d;
    PrepareLinked(d);
    d.Put("data/AYBXCWDV.TMP", kVersionOnly);
    for (const char* name : {"", "AUTOEXEC", "data", "data/NACHSPUR.DAT", "data/AYBXCWDV.TMP"}) {
      ASSERT_EQ(::chown((d / name).c_str(), nobody->pw_uid, nobody->pw_gid), 0) << name;
    }
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((d / "data").c_str(), 0555), 0);
    testkit::RunOptions o = testkit::InPointDir(d.path(), r.args);
    o.uid = nobody->pw_uid;
    o.gid = nobody->pw_gid;
    o.err_to_out = true;
    o.timeout_seconds = 60;
    const testkit::RunResult result = testkit::RunProgram(Bin(r.program), o);
    EXPECT_EQ(result.code(), 0) << result.out;
    EXPECT_EQ(result.out.find("AYBXCWDV"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("error"), std::string::npos) << result.out;
    EXPECT_EQ(RandomWorkFiles(d, "data"), std::vector<std::string>{"AYBXCWDV.TMP"});
    ::chmod((d / "data").c_str(), 0755);
  }
}

}  // namespace
}  // namespace nachspur::reliability
