// Every file operation of every main path fails once, with a full disk, an I/O error and a
// refused access: each run ends with the mapped run-time error, and the database is the old
// one (or, for a rewrite that failed after its replacement, the new one) or the old one with
// whole records appended. A rewrite whose new database cannot be given the old owner or mode
// ends before the rename, with the old database and without its work file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "testkit/fault_platform.h"
#include "testkit/fault_sweep.h"
#include "testkit/test_platform.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

// The database after a clean run of `cmd` from its prepared state.
std::string CleanResult(const Command& cmd) {
  TempDir dir;
  auto all = Commands(dir);
  for (const Command& c : all) {
    if (c.name != cmd.name) continue;
    c.prepare(dir);
    testkit::TestPlatform real;
    FaultPlatform os(real);
    os.env["NACHSPUR_HOME"] = dir.path();
    os.env["XP"] = dir.path();
    EXPECT_EQ(c.run(os), 0) << c.name;
    return dir.Get("NACHSPUR.DAT");
  }
  ADD_FAILURE() << "no command " << cmd.name;
  return "";
}

void ExpectDatabaseWhole(const Command& cmd, const std::string& before, const std::string& after,
                         const std::string& now) {
  if (cmd.rewrites) {
    EXPECT_TRUE(now == before || now == after) << "database is neither old nor new";
  } else {
    EXPECT_TRUE(IsOldPlusWholeRecords(before, now)) << "database lost or mixed records";
  }
}

TEST(FaultTest, EveryFailingOperationEndsWithItsErrorAndLosesNothing) {
  TempDir names;
  const std::vector<Command> commands = Commands(names);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& cmd = commands[i];
    SCOPED_TRACE(cmd.name);
    const std::string after = CleanResult(cmd);
    long runs = 0;
    long owner_faults = 0;
    for (int err : {ENOSPC, EIO, EACCES}) {
      std::unique_ptr<TempDir> dir;
      std::string before;
      std::vector<std::string> files_before;
      testkit::TestPlatform real;
      runs += testkit::EveryFailure(
          real, err,
          [&] {
            dir = std::make_unique<TempDir>("fault");
            Commands(*dir)[i].prepare(*dir);
            before = dir->Get("NACHSPUR.DAT");
            files_before = dir->Names();
          },
          [&](FaultPlatform& os) {
            os.env["NACHSPUR_HOME"] = dir->path();
            os.env["XP"] = dir->path();
            return Commands(*dir)[i].run(os);
          },
          [&](const testkit::FaultRun& r) {
            if (!r.fired) return;  // the run no longer reaches the operation
            ASSERT_FALSE(r.exit_code) << "a failed " << r.op << " ended with exit code "
                                      << *r.exit_code;
            ExpectDatabaseWhole(cmd, before, after, dir->Get("NACHSPUR.DAT"));
            if (cmd.rewrites && (r.op == "chown" || r.op == "chmod")) {
              ++owner_faults;
              EXPECT_EQ(dir->Get("NACHSPUR.DAT"), before);
              // The updater's work file stays with what it holds, as after any of its errors.
              std::vector<std::string> expected = files_before;
              if (cmd.name == "UPDATE") expected.push_back("NACHSPUR.DA$");
              std::vector<std::string> now = dir->Names();
              std::sort(expected.begin(), expected.end());
              std::sort(now.begin(), now.end());
              EXPECT_EQ(now, expected);
            }
          });
    }
    std::cout << "[ faults   ] " << cmd.name << ": " << runs << " runs\n";
    EXPECT_GT(runs, 3);
    if (cmd.rewrites) {
      EXPECT_EQ(owner_faults, 6) << "a chown and a chmod for each error";
    }
  }
}

// A process killed at any file operation of a rewriting command leaves exactly the old
// database or exactly the new one.
TEST(CrashTest, KilledRewriteLeavesOldOrNewDatabase) {
  TempDir names;
  const std::vector<Command> commands = Commands(names);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& cmd = commands[i];
    if (!cmd.rewrites) continue;
    const std::string after = CleanResult(cmd);
    long kills = 0;
    for (long k = 1;; ++k) {
      SCOPED_TRACE(cmd.name + ", operation " + std::to_string(k));
      TempDir dir;
      const std::vector<Command> here = Commands(dir);
      const Command& c = here[i];
      c.prepare(dir);
      const std::string before = dir.Get("NACHSPUR.DAT");
      std::cout.flush();
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        testkit::TestPlatform real;
        FaultPlatform os(real);
        os.env["NACHSPUR_HOME"] = dir.path();
        os.env["XP"] = dir.path();
        os.CrashAt(k, [] { ::kill(::getpid(), SIGKILL); });
        try {
          c.run(os);
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
        break;  // finished before operation k
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ++kills;
      ASSERT_TRUE(dir.Has("NACHSPUR.DAT")) << "no database after the kill";
      const std::string now = dir.Get("NACHSPUR.DAT");
      EXPECT_TRUE(now == before || now == after) << "database is neither old nor new";
    }
    std::cout << "[ crashes  ] " << cmd.name << ": " << kills << " kills\n";
    EXPECT_GT(kills, 3);
  }
}

}  // namespace
}  // namespace nachspur::reliability
