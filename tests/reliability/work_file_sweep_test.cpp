// Work files with random names in the program directory: what a SIGKILL leaves of them is
// removed by the next run of the scanner or the database tool, and that removal leaves alone
// every file that is not such a left-over of this user's runs.
#include <fcntl.h>
#include <gtest/gtest.h>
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

#include "dbtool/commands.h"
#include "persondata/person.h"
#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

using Clock = std::chrono::steady_clock;

// Eight letters A to Y and ".TMP": the names the programs draw for their work files.
bool IsRandomWorkName(const std::string& n) {
  if (n.size() != 12 || n.compare(8, 4, ".TMP") != 0) return false;
  for (std::size_t k = 0; k < 8; ++k) {
    if (n[k] < 'A' || n[k] > 'Y') return false;
  }
  return true;
}

std::vector<std::string> RandomWorkFiles(const TempDir& d, std::string_view sub = "") {
  std::vector<std::string> out;
  for (const std::string& n : d.Names(sub)) {
    if (IsRandomWorkName(n)) out.push_back(n);
  }
  return out;
}

std::vector<TPerson> Stock(int n) {
  std::vector<TPerson> out;
  for (int i = 0; i < n; ++i) {
    // Every fifth name twice, so that DUPEAUTO has duplicates to delete.
    out.push_back(Fips32Sender("STOCK " + std::to_string(i - i % 5 / 4),
                               static_cast<std::uint16_t>(i % 60000 + 1),
                               "C" + std::to_string(100000 + i)));
  }
  return out;
}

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
  testkit::RunOptions o;
  o.args = args;
  o.cwd = d.path();
  o.env = {"NACHSPUR_HOME=" + d.path(), "XP=" + d.path(), "TERM=xterm"};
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
    testkit::RunOptions o;
    o.args = {c.command.begin() + 1, c.command.end()};
    o.cwd = d.path();
    o.env = {"NACHSPUR_HOME=" + d.path(), "XP=" + d.path(), "TERM=xterm"};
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
  const std::string db = c.persons > 0 ? Database(Stock(c.persons)) : std::string();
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

}  // namespace
}  // namespace nachspur::reliability
