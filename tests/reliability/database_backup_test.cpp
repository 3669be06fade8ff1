// NACHSPUR.BAK through the real programs: a SIGKILL at any moment of a command that changes
// the database leaves the database old or new and whole, and the backup the one before, the
// database as it was, or none, never a second name of the database's file; a disk too full
// for the copy ends the import before it writes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persondata/person.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

using Clock = std::chrono::steady_clock;

std::string List(int entries) {
  std::string list;
  for (int i = 0; i < entries; ++i) {
    list += "Importiert " + std::to_string(i) + "@2:250/" + std::to_string(i % 60000 + 1) +
            ".0\r\nR/IMP" + std::to_string(i) + "\r\n";
  }
  return list;
}

constexpr char kConfig[] = "MAILER\r\nADRESSE\r\nRAM\r\nEXCLUDE NAME STOCK 1\r\n";

struct KillCase {
  const char* name;
  std::vector<std::string> args;  // of nachspdb
  int persons;
  int list;  // entries of SPURLIST.DAT; 0: none
  int trials;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const KillCase kKillCases[] = {
    {"DELEXC", {"DELEXC"}, 60000, 0, 100},
    {"DUPEAUTO", {"DUPEAUTO"}, 60000, 0, 100},
    {"SORT NAME", {"SORT", "NAME"}, 60000, 0, 100},
    {"IMPORT SL1", {"IMPORT", "SL1"}, 20000, 60000, 100},
};

struct Inode {
  bool exists = false;
  ino_t inode = 0;
  nlink_t links = 0;
};

Inode InodeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_ino, st.st_nlink};
}

class KilledBackupTest : public ::testing::TestWithParam<KillCase> {};

// Killed at random moments up to a little after the command's end (half of the kills in its
// last fifth, where the database is replaced), half of the trials with a backup of an
// earlier run there. Then a listing, which also clears away the work file that a kill between
// the exchange and the rename to NACHSPUR.BAK left.
TEST_P(KilledBackupTest, TheDatabaseIsOldOrNewAndTheBackupTheOneBeforeOrTheOldDatabase) {
  const KillCase& c = GetParam();
  const std::string db = Database(StockWithDuplicates(c.persons));
  const std::string earlier = Database(StockWithDuplicates(3));
  const std::string list = c.list > 0 ? List(c.list) : std::string();
  const auto prepare = [&](const TempDir& d, bool with_earlier) {
    d.Put("NACHSPUR.CFG", kConfig);
    d.Put("NACHSPUR.DAT", db);
    if (!list.empty()) d.Put("SPURLIST.DAT", list);
    if (with_earlier) d.Put("NACHSPUR.BAK", earlier);
  };
  TempDir whole;
  prepare(whole, false);
  const auto t0 = Clock::now();
  ASSERT_EQ(WaitAtMost(Start(whole, "nachspdb", c.args, {}, whole.path() + "console"), 120), 0);
  const long span =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  const std::string finished = whole.Get("NACHSPUR.DAT");
  ASSERT_EQ(whole.Get("NACHSPUR.BAK"), db);

  std::mt19937 random(20270104);
  std::uniform_int_distribution<long> anywhere(0, span * 6 / 5), late(span * 4 / 5, span * 6 / 5);
  int killed = 0, db_old = 0, db_new = 0, db_between = 0, bak_none = 0, bak_earlier = 0,
      bak_old = 0, between = 0, left = 0, cut_at_page = 0;
  for (int trial = 0; trial < c.trials; ++trial) {
    const bool with_earlier = trial % 2 == 1;
    const long delay = trial % 4 < 2 ? anywhere(random) : late(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(delay) +
                 " us" + (with_earlier ? ", with an earlier backup" : ""));
    TempDir d;
    prepare(d, with_earlier);
    const int status = KilledAfter(d, "nachspdb", c.args, delay);
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    if (status != 0) ++killed;

    const std::string now = d.Get("NACHSPUR.DAT");
    if (now == db) {
      ++db_old;
    } else if (now == finished) {
      ++db_new;
    } else {
      ++db_between;
      // Only the import writes in place: the old records, then whole ones, or a last one
      // whose write call the kill cut between two pages.
      EXPECT_GT(c.list, 0);
      if (!IsOldPlusWholeRecords(db, now)) {
        ++cut_at_page;
        EXPECT_TRUE(now.size() % 4096 == 0 && now.compare(0, db.size(), db) == 0 &&
                    IsOldPlusWholeRecords(db, now.substr(0, now.size() -
                                                                (now.size() - db.size()) % kPersonSize)))
            << now.size();
      }
    }
    const Inode dat = InodeOf(d / "NACHSPUR.DAT"), bak = InodeOf(d / "NACHSPUR.BAK");
    ASSERT_TRUE(dat.exists);
    EXPECT_EQ(dat.links, 1u);
    if (!bak.exists) {
      ++bak_none;
      EXPECT_FALSE(with_earlier) << "the earlier backup went without a new one";
    } else {
      const std::string kept = d.Get("NACHSPUR.BAK");
      if (kept == db) {
        ++bak_old;
      } else {
        ++bak_earlier;
        EXPECT_TRUE(with_earlier && kept == earlier) << "a backup cut short: " << kept.size();
      }
      EXPECT_NE(bak.inode, dat.inode);
      EXPECT_EQ(bak.links, 1u);
    }
    // A database that changed has its backup, or, killed between the exchange and the
    // rename to NACHSPUR.BAK, the old file lies under the work file's name still: a random
    // one, or the sort's Dest.TMP or Dest.TM2. The import makes its copy before it writes.
    const std::vector<std::string> work = RandomWorkFiles(d);
    if (now != db && d.Get("NACHSPUR.BAK") != db) {
      ++between;
      EXPECT_EQ(c.list, 0) << "records imported without a backup";
      std::vector<std::string> candidates = work, holding;
      candidates.insert(candidates.end(), {"Dest.TMP", "Dest.TM2"});
      for (const std::string& name : candidates) {
        if (d.Get(name) == db) holding.push_back(name);
      }
      EXPECT_EQ(holding.size(), 1u) << "the database changed, and the old one is gone";
    }
    if (!work.empty()) ++left;

    ASSERT_EQ(WaitAtMost(Start(d, "nachspdb", {"DB"}, {}, d.path() + "listing"), 120), 0);
    EXPECT_EQ(RandomWorkFiles(d), std::vector<std::string>{});
    EXPECT_EQ(d.Get("NACHSPUR.DAT"), now);
  }
  std::cout << "[ kills    ] " << c.name << ": " << killed << " of " << c.trials
            << " runs killed; database old " << db_old << ", new " << db_new
            << ", part-imported " << db_between << " (" << cut_at_page
            << " with a last record cut at a page boundary); backup none " << bak_none << ", earlier "
            << bak_earlier << ", old database " << bak_old << "; " << between
            << " killed between exchange and rename; " << left << " left a work file\n";
}

INSTANTIATE_TEST_SUITE_P(Commands, KilledBackupTest, ::testing::ValuesIn(kKillCases));

// A disk with room for the import's records but not for the copy of the database: the
// import ends with run-time error 101 at the copy's write, the database, an earlier backup
// and the disk's files as they were.
TEST(BackupFullDiskTest, AnImportWithoutRoomForTheBackupChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  TempDir d;
  const SmallDisk disk(d, "1m");
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  TempDir elsewhere;
  const std::string db = Database(StockWithDuplicates(4000));  // 164 KB
  d.Put("NACHSPUR.CFG", kConfig);
  d.Put("NACHSPUR.DAT", db);
  d.Put("SPURLIST.DAT", List(10));
  d.Put("nachspur.bak", "an earlier backup");
  disk.FillUpTo(d, "filler", 64 * 1024);
  const std::vector<std::string> names = d.Names();

  EXPECT_EQ(Wait(Start(d, "nachspdb", {"IMPORT", "SL1"}, {}, elsewhere.path() + "console")),
            101);
  const std::string console = elsewhere.Get("console");
  EXPECT_NE(console.find("Runtime error 101 at write " + d.path()), std::string::npos) << console;
  EXPECT_EQ(console.find("importiert"), std::string::npos) << console;
  EXPECT_EQ(d.Get("NACHSPUR.DAT"), db);
  EXPECT_EQ(d.Get("nachspur.bak"), "an earlier backup");
  EXPECT_EQ(d.Names(), names);

  // With room for the copy the same import goes through and keeps it.
  ::unlink((d / "filler").c_str());
  ASSERT_EQ(Wait(Start(d, "nachspdb", {"IMPORT", "SL1"}, {}, elsewhere.path() + "console")), 0)
      << elsewhere.Get("console");
  EXPECT_EQ(d.Get("nachspur.bak"), db);
  EXPECT_FALSE(d.Has("NACHSPUR.BAK"));
  EXPECT_TRUE(IsOldPlusWholeRecords(db, d.Get("NACHSPUR.DAT")));
}

}  // namespace
}  // namespace nachspur::reliability
