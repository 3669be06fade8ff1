// The real programs ended by SIGINT, SIGTERM and SIGHUP in the middle of their work, also
// while they wait for the lock or show the lister on a terminal, and killed with SIGKILL while
// they create a missing database.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "persondata/person.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::vector<TPerson> ManyPersons(int count) {
  std::vector<TPerson> persons;
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) {
    persons.push_back(Fips32Sender("PERSON " + std::to_string(rng() % 100000), static_cast<std::uint16_t>(i % 60000 + 1),
                             "C" + std::to_string(i % 5000)));
  }
  return persons;
}

// A version 2.0 database of `count` records: the updater's input.
std::string Version20(int count) { return testkit::Database20(ManyPersons(count)); }

bool HasNameEndingIn(const std::vector<std::string>& names, const std::string& ext) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0;
  });
}

// A command through the real program, with a sign that it is at work (a work file exists,
// or the database has grown), so that the signal comes in the middle of it.
struct Work {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  bool rewrites;
  std::function<void(const TempDir&)> prepare;
  std::function<bool(const TempDir&, std::size_t db_before)> at_work;
};

constexpr const char* kConfig = "MAILER\r\nADRESSE\r\nNACHRICHT\r\nRAM\r\nEXCLUDE NAME PERSON 1\r\n";

void Common(const TempDir& d, int persons) {
  d.Put("NACHSPUR.CFG", kConfig);
  d.Put("NACHSPUR.DAT", Database(ManyPersons(persons)));
  ::mkdir((d.path() + "AUTOEXEC").c_str(), 0755);
}

std::vector<Work> Works() {
  auto has = [](std::string name) {
    return [name](const TempDir& d, std::size_t) { return d.Has(name); };
  };
  auto has_tmp = [](const TempDir& d, std::size_t) { return HasNameEndingIn(d.Names(), ".TMP"); };
  auto grown = [](const TempDir& d, std::size_t before) {
    return d.Get("NACHSPUR.DAT").size() > before;
  };
  return {
      {"SORT NAME", "nachspdb", {"SORT", "NAME"}, true,
       [](const TempDir& d) { Common(d, 200000); }, has("Dest.TM2")},
      {"DUPEAUTO", "nachspdb", {"DUPEAUTO"}, true,
       [](const TempDir& d) { Common(d, 200000); }, has("Dest.TM2")},
      {"DELEXC", "nachspdb", {"DELEXC"}, true,
       [](const TempDir& d) { Common(d, 400000); }, has_tmp},
      {"IMPORT SL1", "nachspdb", {"IMPORT", "SL1"}, false,
       [](const TempDir& d) {
         Common(d, 10);
         std::string list;
         for (int i = 0; i < 200000; ++i) {
           list += "Importiert " + std::to_string(i) + "@2:250/" + std::to_string(i % 60000) +
                   ".0\r\nR/IMP" + std::to_string(i) + "\r\n";
         }
         d.Put("SPURLIST.DAT", list);
       },
       grown},
      {"update", "update", {}, true,
       [](const TempDir& d) { d.Put("NACHSPUR.DAT", Version20(400000)); }, has("NACHSPUR.DA$")},
      {"scan", "nachspur", {"PUFFER.1"}, false,
       [](const TempDir& d) {
         Common(d, 1000);
         std::vector<TPerson> senders;
         for (int i = 0; i < 60000; ++i) {
           senders.push_back(Fips32Sender("SENDER " + std::to_string(i), static_cast<std::uint16_t>(i + 1),
                                    "C" + std::to_string(i % 700)));
         }
         d.Put("PUFFER.1", Buffer(senders));
       },
       [](const TempDir& d, std::size_t before) {
         return d.Get("NACHSPUR.DAT").size() > before;
       }},
  };
}

// What a signal may leave: the files that were there before, and in AUTOEXEC report bodies
// and finished messages only.
void ExpectNoLitter(const TempDir& d, const std::vector<std::string>& before) {
  std::vector<std::string> now = d.Names(), was = before;
  std::sort(now.begin(), now.end());
  std::sort(was.begin(), was.end());
  EXPECT_EQ(now, was);
  if (DIR* dir = ::opendir((d.path() + "AUTOEXEC").c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string ext = n.size() > 4 ? n.substr(n.size() - 4) : "";
      EXPECT_TRUE(ext == ".ZE2" || ext == ".ZER") << n;
    }
    ::closedir(dir);
  }
}

int WaitFor(const std::function<bool()>& ready, pid_t pid) {
  for (int i = 0; i < 200000; ++i) {
    if (ready()) return 1;
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return -1;
}

TEST(SignalTest, EveryCommandEndsByTheSignalWithoutWorkFilesAndWithAWholeDatabase) {
  std::mt19937 rng(20260512);
  for (const Work& w : Works()) {
    // The database an uninterrupted run leaves.
    TempDir whole;
    w.prepare(whole);
    ASSERT_EQ(Wait(Start(whole, w.program, w.args)), 0) << w.name;
    const std::string finished = whole.Get("NACHSPUR.DAT");
    for (int sig : kSignals) {
      SCOPED_TRACE(w.name + " signal " + std::to_string(sig));
      TempDir d;
      w.prepare(d);
      const std::vector<std::string> before = d.Names();
      const std::string old = d.Get("NACHSPUR.DAT");
      pid_t pid = Start(d, w.program, w.args);
      ASSERT_EQ(WaitFor([&] { return w.at_work(d, old.size()); }, pid), 1);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      ::kill(pid, sig);
      const int status = WaitStatus(pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), sig);
      // The database tool may have kept the database as it was before the signal came.
      std::vector<std::string> may_stay = before;
      if (w.program == "nachspdb" && d.Has("NACHSPUR.BAK")) {
        EXPECT_TRUE(d.Get("NACHSPUR.BAK") == old);
        may_stay.push_back("NACHSPUR.BAK");
      }
      ExpectNoLitter(d, may_stay);
      const std::string db = d.Get("NACHSPUR.DAT");
      if (w.rewrites) {
        EXPECT_TRUE(db == old || db == finished) << db.size();
      } else {
        EXPECT_TRUE(IsOldPlusWholeRecords(old, db)) << db.size();
      }
    }
  }
}

TEST(SignalTest, ScanWaitingForTheLockEndsByTheSignal) {
  for (int sig : kSignals) {
    SCOPED_TRACE(sig);
    TempDir d, out;
    Common(d, 10);
    d.Put("PUFFER.1", Buffer(ManyPersons(20)));
    const std::vector<std::string> before = d.Names();
    const std::string old = d.Get("NACHSPUR.DAT");
    const int held = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    pid_t pid = Start(d, "nachspur", {"PUFFER.1"}, {}, out.path() + "console");
    ASSERT_EQ(WaitFor([&] { return out.Get("console").find("warte ...") != std::string::npos; }, pid), 1);
    ::kill(pid, sig);
    const int status = WaitStatus(pid);
    ::close(held);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    ExpectNoLitter(d, before);
    EXPECT_EQ(d.Get("NACHSPUR.DAT"), old);
  }
}

// Senders of FAKE codes: one finding each, and every sender stored. The output file is
// appended to, so that it holds what each run delivered.
constexpr const char* kFakeConfig = "FAKE 4 F*\r\nRAM\r\nDATEIOUT out.txt\r\nDATEIAPPEND\r\n";

// A signal at any moment of a scan lands before a finding and its sender's store or after
// both: the left-over body and the rerun of the same buffer then deliver each finding once.
TEST(SignalTest, AFindingAndItsSendersStoreAreOneStep) {
  constexpr int kSenders = 12000;
  const std::string buffer = Buffer(FakeSenders(kSenders));
  auto prepare = [&](const TempDir& d) {
    d.Put("NACHSPUR.CFG", kFakeConfig);
    d.Put("NACHSPUR.DAT", Database({}));
    d.Put("PUFFER.1", buffer);
    d.Put("out.txt", "old\r\n");
    ::mkdir((d.path() + "AUTOEXEC").c_str(), 0755);
  };
  TempDir clean;
  prepare(clean);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start(clean, "nachspur", {"PUFFER.1"})), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start).count() + 1;
  const std::map<std::string, int> want = ReportLines(clean.Get("out.txt"));
  ASSERT_EQ(want.size(), static_cast<std::size_t>(kSenders) + 1);

  std::mt19937 rng(20270103);
  constexpr int kTrials = 36;
  int signalled = 0, doubled = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const int sig = kSignals[trial % 3];
    const long delay = static_cast<long>(rng() % static_cast<std::uint64_t>(span));
    SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(sig) +
                 " after " + std::to_string(delay) + " us");
    TempDir d;
    prepare(d);
    const pid_t pid = Start(d, "nachspur", {"PUFFER.1"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(pid, sig);
    const int status = WaitStatus(pid);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
      ++signalled;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_EQ(Wait(Start(d, "nachspur", {"PUFFER.1"})), 0);
    const std::map<std::string, int> got = ReportLines(d.Get("out.txt"));
    int twice = 0;
    for (const auto& [line, n] : got) twice += n > 1;
    if (twice > 0) ++doubled;
    EXPECT_EQ(twice, 0);
    EXPECT_TRUE(got == want) << got.size() << " lines of " << want.size();
    EXPECT_EQ(d.Get("NACHSPUR.DAT"), clean.Get("NACHSPUR.DAT"));
  }
  std::cout << "[ signals  ] " << signalled << " of " << kTrials << " scans ended by the signal, "
            << doubled << " delivered a finding twice\n";
  EXPECT_GT(signalled, kTrials / 2);
}

// The lister on a pseudo terminal: the signal gives the terminal back (the alternate screen
// is left, the line discipline is cooked again) and its work file is gone.
TEST(SignalTest, ListerOnATerminalGivesItBackAndLeavesNoListing) {
  for (int sig : kSignals) {
    SCOPED_TRACE(sig);
    TempDir d;
    Common(d, 3000);
    const std::vector<std::string> before = d.Names();
    testkit::RunOptions options = testkit::InPointDir(d.path(), {"DB"}, {"TERM=xterm"});
    const testkit::TerminalChild child =
        testkit::SpawnOnTerminal(Bin("nachspdb"), options, 25, 80);
    pid_t pid = child.pid;
    const int master = child.master;
    std::string screen;
    auto drain = [&](int ms) {
      pollfd p = {master, POLLIN, 0};
      char buf[4096];
      while (::poll(&p, 1, ms) > 0) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return false;
        screen.append(buf, static_cast<std::size_t>(n));
      }
      return true;
    };
    for (int i = 0; i < 500 && screen.find("\x1b[?1049h") == std::string::npos; ++i) drain(10);
    ASSERT_NE(screen.find("\x1b[?1049h"), std::string::npos);
    drain(100);  // the listing is drawn
    ASSERT_TRUE(HasNameEndingIn(d.Names(), ".TMP"));
    const std::size_t drawn = screen.size();
    ::kill(pid, sig);
    termios modes{};
    bool have_modes = false;
    while (drain(200)) {
      if (::tcgetattr(master, &modes) == 0) have_modes = true;
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        pid = 0;
        break;
      }
    }
    if (pid != 0) {
      const int status = WaitStatus(pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_NE(screen.find("\x1b[?1049l", drawn), std::string::npos);
    if (have_modes) {
      EXPECT_TRUE(modes.c_lflag & ICANON);
    }
    ::close(master);
    ExpectNoLitter(d, before);
  }
}

// SIGKILL can hit the creation of a missing database anywhere: the database is then either
// not there yet or holds at least its whole version record.
TEST(CreationCrashTest, KilledCreationNeverLeavesADatabaseShorterThanItsVersionRecord) {
  std::mt19937 rng(4711);
  const std::string version = Database({});
  auto prepare = [](const TempDir& d) {
    d.Put("NACHSPUR.CFG", kConfig);
    ::mkdir((d.path() + "AUTOEXEC").c_str(), 0755);
  };
  // The kills fall anywhere within the time a whole run takes on this machine (and build).
  TempDir once;
  prepare(once);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start(once, "nachspur", {"STAT"})), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start).count() + 1;
  int created = 0;
  for (int run = 0; run < 40; ++run) {
    TempDir d;
    prepare(d);
    pid_t pid = Start(d, "nachspur", {"STAT"});
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % span));
    ::kill(pid, SIGKILL);
    WaitStatus(pid);
    if (!d.Has("NACHSPUR.DAT")) continue;
    ++created;
    const std::string db = d.Get("NACHSPUR.DAT");
    ASSERT_GE(db.size(), version.size()) << "run " << run;
    EXPECT_EQ(db.substr(0, version.size()), version);
  }
  // Some kills came after the database was made, so the check above saw it.
  EXPECT_GT(created, 0);
}

}  // namespace
}  // namespace nachspur::reliability
