// nachspdb DB on a terminal: the listing appears in the lister, and after Esc the program
// ends with 0 and its work file is gone. The program runs in a detached tmux session of
// 80x25 with a tmux server of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/dbtool_helpers.h"

extern char** environ;

namespace nachspur::e2e {
namespace {

std::string Output(std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";  // a daemon started here must not hold it
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return out;
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

class DbToolTerminalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Output({"sh", "-c", "command -v tmux"}).empty()) GTEST_SKIP() << "tmux is not installed";
    dir_.Write("tmux.conf", "set -g remain-on-exit on\n");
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
  dir_.Write("NACHSPUR.DAT", Db({Rec("HANS MEIER", {2, 240, 5, 1}, MXP, "ABC"),
                                 Rec("J\x9A" "RGEN", {1, 2, 3, 4})}));
  const std::string program = std::string(std::getenv("NACHSPUR_BIN")) + "/nachspdb";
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

}  // namespace
}  // namespace nachspur::e2e
