// The test kit's own promises that the tests lean on: a relative path of the in-memory
// platform is taken from its working directory, the launcher's clean environment, its
// time limit and its reader that goes away, and the temporary directory's removal.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "platform/posix_platform.h"

#include "common/paths.h"

#include "testkit/fault_platform.h"
#include "testkit/memory_platform.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"
#include "testkit/test_platform.h"

namespace nachspur::testkit {
namespace {

TEST(MemoryPlatformTest, RelativePathsAreTakenFromItsWorkingDirectory) {
  MemoryPlatform os;
  os.cwd = "/here/";
  os.directories.insert("/here/");
  os.files["/here/SPURLIST.DAT"] = "list";
  EXPECT_TRUE(os.IsFile("SPURLIST.DAT"));
  EXPECT_TRUE(os.IsFile("./SPURLIST.DAT"));
  EXPECT_EQ(os.ListDirectory("./"), std::vector<std::string>{"SPURLIST.DAT"});
  os.Open("out.txt", OpenMode::kCreate)->Write("x", 1);
  EXPECT_EQ(os.files.at("/here/out.txt"), "x");
  os.Rename("out.txt", "/elsewhere.txt");
  EXPECT_EQ(os.files.count("/elsewhere.txt"), 1u);
  EXPECT_EQ(os.files.count("/here/out.txt"), 0u);
  // Messages name the file as the caller did.
  try {
    os.Open("missing", OpenMode::kRead);
    ADD_FAILURE() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()), "open missing");
  }
}

// The real platform of the tests answers from the test's variables only: whatever the
// process's environment holds (make check runs the suite with HOME, XP and NACHSPUR_HOME on
// a user's files), the program directory is in the test's home.
TEST(TestPlatformTest, TheProcessEnvironmentNeverReachesTheProgram) {
  const std::string data = TestHome() + ".local/share/nachspur/";
  TestPlatform os;
  EXPECT_EQ(os.GetEnv("XP"), std::nullopt);
  EXPECT_EQ(ProgramDirectory(os), data);
  os.env.erase("HOME");  // the password entry's home, also the test's
  EXPECT_EQ(ProgramDirectory(os), data);
  TestPlatform set({{"NACHSPUR_HOME", "/p/"}, {"XP", "/x/"}});
  EXPECT_EQ(ProgramDirectory(set), "/p/");
}

TEST(FaultPlatformTest, WorkingDirectoryLeavesTheProcessWhereItIs) {
  TempDir dir;
  const auto before = std::filesystem::current_path();
  PosixPlatform real;
  FaultPlatform os(real);
  os.working_dir = dir.path();
  os.Open("made.txt", OpenMode::kCreate)->Close();
  EXPECT_TRUE(dir.Has("made.txt"));
  EXPECT_TRUE(os.IsFile("made.txt"));
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(RunTest, CleanEnvironmentWorkingDirectoryAndInput) {
  TempDir dir;
  // The process's own program directory and home never reach the child.
  const char* own = std::getenv("NACHSPUR_HOME");
  const std::string saved = own ? own : "";
  ::setenv("NACHSPUR_HOME", "/not/this", 1);
  const RunResult r = RunProgram("/bin/sh", {.args = {"-c", "pwd; echo \"${NACHSPUR_HOME-unset} $LC_ALL $A\"; echo \"$HOME\"; cat; echo err >&2; exit 3"},
                                      .cwd = dir.path(),
                                      .env = {"A=1"},
                                      .input = "typed\n"});
  if (own) {
    ::setenv("NACHSPUR_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("NACHSPUR_HOME");
  }
  EXPECT_EQ(r.code(), 3);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           std::filesystem::canonical(dir.path()).string(), "unset C.UTF-8 1",
                           TestHome(), "typed"}));
  EXPECT_EQ(r.err, "err\n");
}

TEST(RunTest, TimeLimitEndsAHangAndSignalsAreReported) {
  const RunResult hung = RunProgram("/bin/sh", {.args = {"-c", "exec sleep 600"}, .timeout_seconds = 1});
  EXPECT_TRUE(hung.hung);
  EXPECT_EQ(hung.signal, SIGKILL);
  const RunResult killed = RunProgram("/bin/sh", {.args = {"-c", "kill -TERM $$"}});
  EXPECT_FALSE(killed.hung);
  EXPECT_EQ(killed.code(), 128 + SIGTERM);
}

TEST(RunTest, ReaderThatGoesAwayAfterSomeLines) {
  // The writer loops until a write fails: only a reader that has gone ends it.
  const RunResult r = RunProgram(
      "/bin/sh", {.args = {"-c", "trap '' PIPE; i=0; while echo line$i 2>/dev/null; do i=$((i+1)); done; echo gone >&2"},
                  .read_lines = 2,
                  .timeout_seconds = 60});
  EXPECT_FALSE(r.hung);
  EXPECT_TRUE(r.out.starts_with("line0\nline1\n")) << r.out;
  EXPECT_EQ(r.err, "gone\n");
}

TEST(TempDirTest, IsUniqueAndRemovedWithWhatATestLocked) {
  std::string path;
  {
    TempDir a, b;
    EXPECT_NE(a.path(), b.path());
    a.MakeDir("locked/inner");
    a.Put("locked/inner/file", "x");
    ::chmod((a / "locked").c_str(), 0);
    path = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace nachspur::testkit
