// The full-screen lister on a real terminal: nachspur_lister runs in a detached tmux session
// of 80x25, keys go in with send-keys, and the screen comes back with capture-pane. A small
// shell script around the lister prints its exit code and the terminal modes afterwards, so
// that the tests see the terminal given back after Esc, a fatal error and a signal.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

#include "gtest/gtest.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::string>;

// The lister program sits beside this test program.
fs::path ListerProgram() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "nachspur_lister";
}

std::string ReadFile(const fs::path& path) { return nachspur::testkit::ReadBytes(path); }
void WriteFile(const fs::path& path, const std::string& bytes) {
  nachspur::testkit::WriteBytes(path, bytes);
}

std::string TrimRight(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Runs `argv` (looked up in PATH, in the kit's clean environment: a UTF-8 locale, outside
// any tmux) and returns its standard output. The output goes through a file, not a pipe: a
// tmux server started by the command keeps the descriptors it inherited.
std::string Output(const std::vector<std::string>& argv, const fs::path& out_file) {
  nachspur::testkit::RunProgram(argv[0], {.args = {argv.begin() + 1, argv.end()},
                                          .out_file = out_file,
                                          .err_file = "/dev/null",
                                          .search_path = true});
  return ReadFile(out_file);
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// One tmux server of our own in a temporary directory, with one session running the lister.
class ListerE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "run.sh",
              "\"$@\"\n"
              "echo \"rc=$?\"\n"
              "stty -a | tr ' ;' '\\n\\n' | grep -x -e '-*icanon' -e '-*echo' -e '-*isig' "
              "-e '-*ixon' | sort | tr '\\n' ' '\n"
              "echo\n"
              "echo fertig\n");
    ASSERT_TRUE(fs::exists(ListerProgram())) << ListerProgram();
    if (Tmux({"-V"}).empty()) GTEST_SKIP() << "tmux is not installed";
  }

  void TearDown() override {
    Tmux({"kill-server"});
  }

  std::string Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-S", (dir_ / "socket").string(), "-f",
                               (dir_ / "tmux.conf").string()});
    return Output(args, dir_ / "tmux.out");
  }

  // Starts `argv` (in the test directory) through run.sh in an 80x25 session on a terminal
  // of type `term` and waits for its first screen to appear.
  void Start(const std::vector<std::string>& argv, const std::string& term = "tmux-256color") {
    // The command goes through /bin/sh, not the account's login shell, which may be
    // nologin (the user nobody) when SHELL is unset.
    WriteFile(dir_ / "tmux.conf", "set -g remain-on-exit on\nset -g default-shell /bin/sh\n"
                                  "set -g default-terminal " + term + "\n");
    // With exec the pane's process is run.sh's shell, whatever /bin/sh does with a last
    // command, so the lister is its child.
    std::string command = "exec sh " + (dir_ / "run.sh").string();
    for (const std::string& a : argv) command += " '" + a + "'";
    // A server still shutting down after the last session was killed refuses the new one:
    // the start is repeated until the session is there.
    WaitUntil([&] {
      Tmux({"new-session", "-d", "-s", "l", "-x", "80", "-y", "25", "-c", dir_.string(),
            command});
      return Format("#{session_name}") == "l";
    });
    WaitUntil([&] { return Format("#{alternate_on}") == "1" || Dead(); });
  }

  void StartLister(const std::string& file, const std::string& term = "tmux-256color") {
    Start({ListerProgram().string(), file}, term);
  }

  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "l"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }

  Rows Screen() {
    std::istringstream in(Tmux({"capture-pane", "-p", "-t", "l"}));
    Rows rows;
    for (std::string line; std::getline(in, line);) rows.push_back(TrimRight(line));
    return rows;
  }

  std::string Format(const std::string& format) {
    std::string out = Tmux({"display-message", "-p", "-t", "l", format});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  bool Dead() { return Format("#{pane_dead}") == "1"; }

  // Sends `keys` and expects the screen to become `expected`.
  void Expect(const std::vector<std::string>& keys, const Rows& expected) {
    Keys(keys);
    Rows shown;
    WaitUntil([&] { return (shown = Screen()) == expected; });
    ASSERT_EQ(shown, expected);  // the steps after this one would wait in vain
  }

  // The text the wrapper script printed after the lister: "rc=N", the terminal modes and
  // "fertig". It is read with the history, as tmux scrolls the screen to say the pane is dead.
  std::string Afterwards() {
    std::string text;
    WaitUntil([&] {
      text = Tmux({"capture-pane", "-p", "-S", "-", "-t", "l"});
      return text.find("fertig\n") != std::string::npos;
    });
    return text;
  }

  // The bells the lister has rung since RecordBells.
  void RecordBells() {
    Tmux({"pipe-pane", "-o", "-t", "l", "cat >> " + (dir_ / "out.log").string()});
  }
  int Bells() {
    const std::string out = ReadFile(dir_ / "out.log");
    return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
  }
  void ExpectBells(int n) {
    WaitUntil([&] { return Bells() >= n; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Bells(), n);
  }

  const nachspur::testkit::TempDir tmp_{"lister"};
  const fs::path dir_ = tmp_.path();
};

// CP437 lines, each ended by CR LF.
std::string Text(const Rows& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// The window rows for `lines` from line `top` (0-based) and column `x` on, as UTF-8 of
// printable ASCII: a blank, then at most 78 characters; lines are cut at 255.
Rows WindowOf(const Rows& lines, std::size_t top, int x, int rows = 24, int cols = 80) {
  Rows out;
  for (std::size_t i = top; i < top + rows; ++i) {
    std::string row;
    if (i < lines.size()) {
      const std::string line = lines[i].substr(0, 255);
      row = " ";
      if (line.size() >= static_cast<std::size_t>(x)) row += line.substr(x - 1, cols - 2);
    }
    out.push_back(TrimRight(row));
  }
  return out;
}

// The status line: the name from column 1, the position from column cols - 37; a name too
// long for the columns between them loses its start.
std::string StatusOf(const std::string& name, const std::string& percent,
                     const std::string& markers, int x, int cols = 80) {
  const std::size_t room = static_cast<std::size_t>(std::max(cols - 38 - 19, 0));
  std::string row =
      " Nordlicht, Datei: " + (name.size() > room ? name.substr(name.size() - room) : name);
  row.resize(cols, ' ');
  std::string column = std::to_string(x);
  column.resize(std::max<std::size_t>(column.size(), 4), ' ');
  const std::string position =
      "          Pos: " + percent + " % " + markers + " Spalte " + column;
  row.replace(cols - 38, position.size(), position);
  return TrimRight(row.substr(0, cols));
}

Rows ScreenOf(Rows window, const std::string& status) {
  window.push_back(status);
  return window;
}

TEST_F(ListerE2eTest, ShortFileWithCp437AndTheEndKey) {
  WriteFile(dir_ / "kurz.txt", Text({"Erste Zeile", "", "Umlaute: \x84\x94\x81\xE1\x8E",
                                     "Steuerzeichen: \x01\x09\x7F|", "Letzte Zeile"}));
  StartLister("kurz.txt");
  Rows window = {" Erste Zeile", "", " Umlaute: äöüßÄ", " Steuerzeichen: ☺○⌂|",
                 " Letzte Zeile"};
  window.resize(24);
  const Rows screen = ScreenOf(window, StatusOf("kurz.txt", "100", "  ", 1));
  Rows shown;
  WaitUntil([&] { return (shown = Screen()) == screen; });
  EXPECT_EQ(shown, screen);
  // White on blue, the status line yellow on cyan.
  const std::string colours = Tmux({"capture-pane", "-p", "-e", "-t", "l"});
  EXPECT_NE(colours.find("\x1b[97m\x1b[44m Erste Zeile"), std::string::npos) << colours;
  EXPECT_NE(colours.find("\x1b[93m\x1b[46m Nordlicht, Datei: kurz.txt"), std::string::npos);

  RecordBells();
  Expect({"Down", "PPage", "Up", "NPage"}, screen);  // nothing to move to
  Expect({"End"}, screen);
  ExpectBells(1);  // the end key arrives at the start of the file

  Keys({"Escape"});
  const std::string after = Afterwards();
  EXPECT_NE(after.find("rc=0\necho icanon isig ixon\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("Nordlicht"), std::string::npos) << after;
  EXPECT_EQ(Format("#{alternate_on}"), "0");
}

TEST_F(ListerE2eTest, ScrollsThroughThousandsOfLines) {
  // 5000 lines of 20 bytes: the window ending with line k stands at k / 50 percent.
  Rows lines;
  for (int i = 1; i <= 5000; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Zeile %04d abcdefg", i);
    lines.push_back(buf);
  }
  WriteFile(dir_ / "viele.txt", Text(lines));
  StartLister("viele.txt");
  const auto at = [&](int first, const char* percent) {
    return ScreenOf(WindowOf(lines, first - 1, 1), StatusOf("viele.txt", percent, "  ", 1));
  };
  Rows shown;
  WaitUntil([&] { return (shown = Screen()) == at(1, "  0"); });
  EXPECT_EQ(shown, at(1, "  0"));
  RecordBells();

  struct Step { std::vector<std::string> keys; int first; const char* percent; };
  const Step kSteps[] = {
      {{"End"}, 4977, "100"},    {{"Up"}, 4976, "100"},     {{"C-e"}, 4975, "100"},
      {{"PPage"}, 4951, " 99"},  {{"C-r"}, 4927, " 99"},    {{"NPage"}, 4951, " 99"},
      {{"C-c"}, 4975, "100"},    {{"Down"}, 4976, "100"},   {{"C-x"}, 4977, "100"},
      {{"Down", "NPage", "C-x", "Home"}, 1, "  0"},      // nothing below the last line
      {{"C-x"}, 2, "  1"},       // 25 lines: 0.5 % rounds up
      {{"C-c"}, 26, "  1"},      {{"C-q"}, 1, "  0"},     {{"C-o"}, 4977, "100"},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.keys.front() + " to line " + std::to_string(s.first));
    Expect(s.keys, at(s.first, s.percent));
    if (HasFatalFailure()) return;
  }
  ExpectBells(1);  // only when the last line came into the window

  Expect({"Home", "Down", "Up"}, at(1, "  0"));
  ExpectBells(2);  // back at the first line

  // A smaller terminal: the window is filled again, the position part moves left.
  Tmux({"resize-window", "-t", "l", "-x", "60", "-y", "12"});
  const Rows small =
      ScreenOf(WindowOf(lines, 0, 1, 11, 60), StatusOf("viele.txt", "  0", "  ", 1, 60));
  WaitUntil([&] { return (shown = Screen()) == small; });
  EXPECT_EQ(shown, small);
}

// Both a terminal type that describes the Ctrl+cursor keys and one that does not (the keys
// arrive as the same xterm sequences).
class ListerKeysE2eTest : public ListerE2eTest,
                          public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Terminals, ListerKeysE2eTest, testing::Values("tmux-256color", "screen"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "screen" ? "Screen" : "Tmux";
                         });

TEST_P(ListerKeysE2eTest, PansAcrossLinesLongerThanTheWindow) {
  std::string digits;
  for (int i = 0; i < 30; ++i) digits += "0123456789";  // 300 characters, shown up to 255
  Rows lines = {digits, "B" + std::string(119, 'b')};
  for (int i = 3; i <= 10; ++i) lines.push_back("kurz " + std::to_string(i));
  WriteFile(dir_ / "lang.txt", Text(lines));
  StartLister("lang.txt", GetParam());
  const auto at = [&](int x, const char* markers) {
    return ScreenOf(WindowOf(lines, 0, x), StatusOf("lang.txt", "100", markers, x));
  };
  Rows shown;
  WaitUntil([&] { return (shown = Screen()) == at(1, " >"); });
  EXPECT_EQ(shown, at(1, " >"));

  struct Step { std::vector<std::string> keys; int x; const char* markers; };
  const Step kSteps[] = {
      {{"Right"}, 2, "<>"},     {{"C-d"}, 3, "<>"},       {{"Left"}, 2, "<>"},
      {{"C-s"}, 1, " >"},       {{"Left"}, 1, " >"},      {{"C-Right"}, 21, "<>"},
      {{"C-f"}, 41, "<>"},      {{"C-Left"}, 21, "<>"},   {{"C-a"}, 1, " >"},
      {{"C-End"}, 178, "< "},   {{"C-Right"}, 198, "< "}, {{"C-Home"}, 1, " >"},
      {{"Tab"}, 178, "< "},     {{"C-u"}, 1, " >"},
      // Keys without an action, an unknown function key and an Alt combination change
      // nothing and do not leave the lister.
      {{"IC", "DC", "C-NPage", "C-PPage", "C-v", "C-g", "C-b", "C-t", "F5", "M-x", "Right"},
       2, "<>"},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.keys.front() + " to column " + std::to_string(s.x));
    Expect(s.keys, at(s.x, s.markers));
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(Format("#{pane_dead}"), "0");
}

TEST_F(ListerE2eTest, SignalsGiveTheTerminalBack) {
  WriteFile(dir_ / "kurz.txt", Text({"Zeile"}));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    StartLister("kurz.txt");
    ASSERT_EQ(Format("#{alternate_on}"), "1");
    // The signal comes once the lister is drawn, not while the terminal is being set up.
    ASSERT_TRUE(WaitUntil([&] {
      return Tmux({"capture-pane", "-p", "-t", "l"}).find("Nordlicht") != std::string::npos;
    }));
    const std::string shell = Format("#{pane_pid}");
    std::istringstream children(ReadFile("/proc/" + shell + "/task/" + shell + "/children"));
    pid_t lister = 0;
    children >> lister;
    ASSERT_GT(lister, 0);
    kill(lister, sig);
    const std::string after = Afterwards();
    EXPECT_NE(after.find("rc=" + std::to_string(128 + sig) + "\necho icanon isig ixon\n"),
              std::string::npos)
        << after;
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    Tmux({"kill-session", "-t", "l"});
  }
}

TEST_F(ListerE2eTest, FatalErrorGivesTheTerminalBack) {
  // Reading the process's own memory at offset 0 fails.
  StartLister("/proc/self/mem");
  const std::string after = Afterwards();
  EXPECT_NE(after.find("Fehlerklartext: Lesefehler von Datenträger\n"
                       "Runtime error 100 at read /proc/self/mem.\n"
                       "rc=100\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(Format("#{alternate_on}"), "0");
}

TEST_F(ListerE2eTest, MissingFileLeavesTheScreenAlone) {
  StartLister("fehlt.txt");
  const std::string after = Afterwards();
  EXPECT_EQ(after.rfind("rc=0\necho icanon isig ixon\nfertig\n", 0), 0u) << after;
}

// The terminal tests of this program (the lister's and the database tool's) run as an account
// whose login shell is nologin, without SHELL: tmux must not start their panes through it.
TEST(TerminalTestsAsAnyUser, PassForAnAccountWhoseLoginShellIsNologin) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const std::string shell = nobody->pw_shell ? nobody->pw_shell : "";
  if (shell.find("nologin") == std::string::npos) GTEST_SKIP() << "nobody's shell is " << shell;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string programs = fs::absolute(nachspur::testkit::Bin("nachspdb")).parent_path();
  nachspur::testkit::RunOptions as_nobody{.uid = nobody->pw_uid, .gid = nobody->pw_gid};
  as_nobody.args = {"-c", "test -x \"$0\" && test -x \"$1/nachspdb\"", self, programs};
  if (nachspur::testkit::RunProgram("/bin/sh", as_nobody).status != 0) {
    GTEST_SKIP() << "nobody cannot run " << self << " or the programs in " << programs;
  }
  as_nobody.args = {"--gtest_filter=ListerE2eTest.*:*ListerKeysE2eTest.*:DbToolTerminalE2E.*"};
  as_nobody.env = {"SHELL", "HOME=/nonexistent", "TMPDIR=/tmp", "NACHSPUR_BIN=" + programs};
  as_nobody.err_to_out = true;
  as_nobody.timeout_seconds = 300;
  const nachspur::testkit::RunResult r = nachspur::testkit::RunProgram(self, as_nobody);
  EXPECT_EQ(r.code(), 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
