// nachspdb DB on a terminal: the listing appears in the lister, and after Esc the program
// ends with 0 and its work file is gone. The program runs in a detached tmux session of
// 80x25 with a tmux server of the test's own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/dbtool_helpers.h"

namespace nachspur::e2e {
namespace {

// Runs `args` (looked up in PATH) and returns its standard output, collected from a pipe
// that a daemon started by it does not keep.
std::string Output(const std::vector<std::string>& args) {
  return testkit::RunProgram(args[0], {.args = {args.begin() + 1, args.end()},
                                       .err_file = "/dev/null",
                                       .search_path = true})
      .out;
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

class DbToolTerminalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Output({"sh", "-c", "command -v tmux"}).empty()) GTEST_SKIP() << "tmux is not installed";
    // The server outlives a killed session, so the next new-session never meets a server
    // that is still going away.
    dir_.Write("tmux.conf", "set -g remain-on-exit on\nset -s exit-empty off\n");
    dir_.Write("NACHSPUR.CFG", "");
  }
  void TearDown() override { Tmux({"kill-server"}); }

  std::string Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-S", dir_.path("socket").string(), "-f",
                               dir_.path("tmux.conf").string()});
    return Output(args);
  }
  std::string Format(const std::string& f) {
    std::string out = Tmux({"display-message", "-p", "-t", "t", f});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "t"}); }

  ProgramDir dir_;
};

TEST_F(DbToolTerminalE2E, ListingInTheListerAndWorkFileRemoved) {
  dir_.Write("NACHSPUR.DAT", Db({Person("HANS MEIER", {2, 240, 5, 1}, MXP, "ABC"),
                                 Person("J\x9A" "RGEN", {1, 2, 3, 4})}));
  const std::string program = nachspur::testkit::Bin("nachspdb");
  const std::string command = "env LC_ALL=C.UTF-8 NACHSPUR_HOME=" + dir_.path("").string() +
                              " " + program + " DB; echo rc=$?";
  Tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c", dir_.path("").string(),
        "sh", "-c", command});
  ASSERT_TRUE(WaitUntil([&] { return Screen().find("HANS MEIER") != std::string::npos; }))
      << Screen();
  std::string shown = Screen();
  EXPECT_NE(shown.find("HANS MEIER           (2:240/5.1)           XP:ABC"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("JÜRGEN               (1:2/3.4)"), std::string::npos) << shown;
  int work_files = 0;
  for (const auto& n : dir_.Names()) work_files += n.ends_with(".TMP");
  EXPECT_EQ(work_files, 1);  // the listing the lister shows

  Tmux({"send-keys", "-t", "t", "Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Format("#{pane_dead}") == "1"; })) << Screen();
  EXPECT_NE(Screen().find("rc=0"), std::string::npos) << Screen();
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"NACHSPUR.CFG", "NACHSPUR.DAT", "socket",
                                                    "tmux.conf"}));
}

// q and Q leave the lister as Esc does (Ctrl-C pages down there): the program ends with 0,
// the terminal has its modes and its main screen back, and the work file is gone.
TEST_F(DbToolTerminalE2E, QLeavesTheListerAndGivesTheTerminalBack) {
  dir_.Write("NACHSPUR.DAT", Db({Person("HANS MEIER", {2, 240, 5, 1}, MXP, "ABC")}));
  const std::string program = nachspur::testkit::Bin("nachspdb");
  const std::string command = "env LC_ALL=C.UTF-8 NACHSPUR_HOME=" + dir_.path("").string() +
                              " " + program + " DB; echo rc=$?; stty -a | tr ' ;' '\\n\\n' | " +
                              "grep -x -e '-*icanon' -e '-*echo' -e '-*isig' | sort | tr '\\n' ' '";
  for (const char* key : {"q", "Q"}) {
    SCOPED_TRACE(key);
    Tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c",
          dir_.path("").string(), "sh", "-c", command});
    ASSERT_TRUE(WaitUntil([&] { return Screen().find("HANS MEIER") != std::string::npos; }))
        << Screen();
    ASSERT_EQ(Format("#{alternate_on}"), "1");
    Tmux({"send-keys", "-t", "t", key});
    ASSERT_TRUE(WaitUntil([&] { return Format("#{pane_dead}") == "1"; })) << Screen();
    const std::string shown = Screen();
    EXPECT_NE(shown.find("rc=0\necho icanon isig"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("HANS MEIER"), std::string::npos) << shown;
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"NACHSPUR.CFG", "NACHSPUR.DAT", "socket",
                                                      "tmux.conf"}));
    Tmux({"kill-session", "-t", "t"});
  }
}

// Names whose bytes would end a line (CR, LF) or the text (Ctrl-Z), and a NUL; the record
// after them must still be seen, each on a line of its own.
const std::vector<TPerson> kHostileNames = {
    Person("OTTO\rMEIER", {2, 240, 5, 1}), Person("EVA\x1A" "ZORN", {2, 240, 5, 2}),
    Person("ANNA\nBERG", {2, 240, 5, 3}), Person(std::string_view("NUL\0NAME", 8), {2, 240, 5, 4}),
    Person("LETZTER", {2, 240, 5, 5})};
const std::vector<std::string> kHostileListing = {
    "OTTO MEIER           (2:240/5.1)", "EVA ZORN             (2:240/5.2)",
    "ANNA BERG            (2:240/5.3)", "NUL NAME             (2:240/5.4)",
    "LETZTER              (2:240/5.5)"};

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) {
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

// Where the terminal cannot be driven, the listing is written on it as on a pipe.
TEST_F(DbToolTerminalE2E, TerminalThatCannotBeDrivenGetsTheListingAsText) {
  dir_.Write("NACHSPUR.DAT", Db(kHostileNames));
  const std::string program = nachspur::testkit::Bin("nachspdb");
  for (const char* term : {"-u TERM", "TERM=dumb", "TERM=nachspur-unbekannt"}) {
    SCOPED_TRACE(term);
    const std::string command = std::string("env ") + term + " LC_ALL=C.UTF-8 NACHSPUR_HOME=" +
                                dir_.path("").string() + " " + program + " DB; echo rc=$?";
    Tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c",
          dir_.path("").string(), "sh", "-c", command});
    ASSERT_TRUE(WaitUntil([&] { return Format("#{pane_dead}") == "1"; })) << Screen();
    std::vector<std::string> expected = StartLines(5);
    expected.insert(expected.end(), kHostileListing.begin(), kHostileListing.end());
    expected.push_back("rc=0");
    // With the history: tmux scrolls the screen to say that the pane is dead.
    std::vector<std::string> rows = Rows(Tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}));
    rows.resize(expected.size());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"NACHSPUR.CFG", "NACHSPUR.DAT", "socket",
                                                      "tmux.conf"}));  // no work file
    Tmux({"kill-session", "-t", "t"});
  }
}

// Two Esc bytes that arrive at once (as tmux and some terminals send them) leave the lister,
// and nothing of them, nor what was typed with them, is left for the shell: after the
// lister, cat -v reads the terminal for a second without waiting for a line end and shows
// what it got.
TEST_F(DbToolTerminalE2E, TwoEscBytesLeaveTheListerAndDoNotReachTheShell) {
  dir_.Write("NACHSPUR.DAT", Db(kHostileNames));
  const std::string program = nachspur::testkit::Bin("nachspdb");
  const std::string command = "env LC_ALL=C.UTF-8 NACHSPUR_HOME=" + dir_.path("").string() +
                              " " + program + " DB; echo rc=$?; stty -icanon min 0 time 10; " +
                              "cat -v; stty icanon; echo ende";
  const std::vector<std::vector<std::string>> kEscapes = {
      {"Escape", "Escape"}, {"-H", "1b", "1b"},
      {"-H", "1b", "1b", "61", "62", "0d"}};  // typed ahead: dropped on leaving
  for (const auto& escapes : kEscapes) {
    SCOPED_TRACE(escapes.front());
    Tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c",
          dir_.path("").string(), "sh", "-c", command});
    ASSERT_TRUE(WaitUntil([&] { return Screen().find("LETZTER") != std::string::npos; }))
        << Screen();
    std::vector<std::string> rows = Rows(Screen());
    ASSERT_GE(rows.size(), kHostileListing.size());
    for (std::size_t i = 0; i < kHostileListing.size(); ++i) {
      EXPECT_EQ(rows[i], " " + kHostileListing[i]);  // one record per row, in the lister
    }
    std::vector<std::string> keys = {"send-keys", "-t", "t"};
    keys.insert(keys.end(), escapes.begin(), escapes.end());
    Tmux(keys);
    ASSERT_TRUE(WaitUntil([&] { return Format("#{pane_dead}") == "1"; })) << Screen();
    const std::string shown = Screen();
    EXPECT_NE(shown.find("rc=0\nende\n"), std::string::npos) << shown;
    Tmux({"kill-session", "-t", "t"});
  }
}

}  // namespace
}  // namespace nachspur::e2e
