#include "persondata/replacement.h"

#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "persondata/database.h"

#include "testkit/fault_platform.h"
#include "testkit/memory_platform.h"

namespace nachspur {
namespace {

constexpr const char* kDb = "/prog/NACHSPUR.DAT";

std::string Bytes(const TPerson& p) {
  PersonBytes b = EncodePerson(p);
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class ReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.files[kDb] = "old database";
    mem_.ownership[kDb] = {0640, 7, 8};
  }
  // Replaces the database with the version record alone.
  void Replace(Platform& os) {
    DatabaseReplacement r(os, kDb);
    r.WriteVersionRecord();
    r.Commit();
  }
  MemoryPlatform mem_;
};

// The work file is made readable by its owner alone and gets the old bits only when it is
// complete; owner and group are the old ones where the process may set them. Where it may
// not (EPERM), the group alone is tried, and a refusal of both keeps the process's own.
TEST_F(ReplacementTest, TakesTheOldOwnerGroupAndModeWhereItMay) {
  struct Case {
    const char* what;
    bool may_chown;
    bool refuse_first;  // the first chown is refused, the group alone is allowed
    FileOwnership result;
  };
  const Case kCases[] = {
      {"may set both", true, false, {0640, 7, 8}},
      {"owner refused", true, true, {0640, 1000, 8}},
      {"both refused", false, false, {0640, 1000, 1000}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetUp();
    mem_.created.clear();
    mem_.may_chown = c.may_chown;
    FaultPlatform os(mem_);
    {
      DatabaseReplacement r(os, kDb);
      r.WriteVersionRecord();
      if (c.refuse_first) os.FailAt(os.operations() + 1, EPERM);
      r.Commit();
    }
    EXPECT_EQ(mem_.files[kDb], Bytes(DBVersionstext()));
    const FileOwnership now = mem_.OwnershipOf(kDb);
    EXPECT_EQ(now.mode, c.result.mode);
    EXPECT_EQ(now.uid, c.result.uid);
    EXPECT_EQ(now.gid, c.result.gid);
    ASSERT_EQ(mem_.created.size(), 1u);
    EXPECT_EQ(mem_.created[0].second, 0600u);
    EXPECT_EQ(mem_.files.size(), 1u);  // the work file is the database now
  }
}

// Any other failure of the owner or the mode ends the replacement before the rename: the
// old database stays whole and the work file goes, unless the caller keeps it.
TEST_F(ReplacementTest, FailureBeforeTheRenameLeavesTheOldDatabase) {
  for (const auto on_error : {DatabaseReplacement::OnError::kRemoveWorkFile,
                              DatabaseReplacement::OnError::kKeepWorkFile}) {
    for (const char* failing : {"chown", "chmod"}) {
      SCOPED_TRACE(failing);
      SetUp();
      FaultPlatform os(mem_);
      std::string work;
      try {
        DatabaseReplacement r(os, kDb, "/prog/NACHSPUR.DA$", on_error);
        work = r.work_path();
        r.WriteVersionRecord();
        os.FailAt(os.operations() + (failing == std::string("chown") ? 1 : 2), EIO);
        r.Commit();
        ADD_FAILURE() << "no error";
      } catch (const RunError&) {
        EXPECT_EQ(os.fired_op(), failing);
      }
      EXPECT_EQ(mem_.files[kDb], "old database");
      EXPECT_EQ(mem_.OwnershipOf(kDb).mode, 0640u);
      EXPECT_EQ(mem_.files.count(work),
                on_error == DatabaseReplacement::OnError::kKeepWorkFile ? 1u : 0u);
    }
  }
}

TEST_F(ReplacementTest, ErrorOfTheCallerRemovesTheWorkFile) {
  EXPECT_THROW(
      {
        DatabaseReplacement r(mem_, kDb);
        r.WriteVersionRecord();
        throw std::runtime_error("the caller's error");
      },
      std::runtime_error);
  EXPECT_EQ(mem_.files.size(), 1u);
  EXPECT_EQ(mem_.files[kDb], "old database");
}

// In memory as on a disk: with the exchange the old file itself, with its owner, mode and
// inode, becomes the backup, and a file open on it follows it there; without it a copy with
// the same owner and mode does. A backup in another case is the one replaced.
TEST(BackupReplacementTest, CommitKeepingBackupMakesTheOldDatabaseTheBackup) {
  for (const bool exchange : {true, false}) {
    for (const char* backup : {"/prog/NACHSPUR.BAK", "/prog/Nachspur.bak"}) {
      SCOPED_TRACE(std::string(exchange ? "exchange, " : "copy, ") + backup);
      MemoryPlatform mem;
      mem.files[kDb] = "old database";
      mem.ownership[kDb] = {0640, 7, 8};
      mem.exchange = exchange;
      mem.files[backup] = "an older backup";
      auto open_on_old = mem.Open(kDb, OpenMode::kRead);
      const std::uint64_t old_inode = mem.InodeOf(kDb);
      {
        DatabaseReplacement r(mem, kDb);
        r.WriteVersionRecord();
        r.CommitKeepingBackup();
      }
      EXPECT_EQ(mem.files[kDb], Bytes(DBVersionstext()));
      EXPECT_EQ(mem.files[backup], "old database");
      EXPECT_EQ(mem.files.size(), 2u);
      const FileOwnership kept = mem.OwnershipOf(backup);
      EXPECT_EQ(kept.mode, 0640u);
      EXPECT_EQ(kept.uid, 7u);
      EXPECT_EQ(kept.gid, 8u);
      EXPECT_EQ(mem.InodeOf(backup) == old_inode, exchange);
      EXPECT_NE(mem.InodeOf(backup), mem.InodeOf(kDb));
      if (exchange) {  // (a file in memory that a rename replaces gives no old bytes)
        std::string seen(12, '\0');
        open_on_old->Seek(0);
        EXPECT_EQ(open_on_old->Read(seen.data(), seen.size()), 12u);
        EXPECT_EQ(seen, "old database");
      }
    }
  }
}

// A new database is no replacement: it has the mode of any new file, 0666 less the umask.
TEST(NewDatabaseTest, HasTheUsualModeOfANewFile) {
  for (const unsigned umask : {022u, 027u, 0u}) {
    MemoryPlatform os;
    os.umask = umask;
    os.directories.insert("/prog/");
    CreateDatabaseIfMissing(os, kDb);
    EXPECT_EQ(os.OwnershipOf(kDb).mode, 0666 & ~umask);
  }
}

}  // namespace
}  // namespace nachspur
