// The sort: its order for the three keys, its stability across runs and merges (checked
// against the plain schedule of merging every run into the whole file sorted so far), its
// messages, and a database left whole by every failure.
#include "dbtool/sort.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_error.h"

#include "platform/posix_platform.h"

#include "testkit/fault_platform.h"
#include "testkit/fault_sweep.h"
#include "testkit/recording_console.h"
#include "testkit/records.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

using testkit::Database;
using testkit::Person;
using testkit::ReadBytes;
using testkit::RecordsWithEqualKeys;
using testkit::TempDir;
using testkit::WriteBytes;

// The plain schedule: each record is inserted into a 400-record buffer behind its equals;
// each full buffer, and the rest at the end, is merged into everything sorted so far, the
// earlier record first on equal keys.
std::vector<TPerson> PlainScheduleSort(const std::vector<TPerson>& db, TSortTyp typ) {
  // `sorted` holds everything flushed so far, `data` the current buffer. Each record in `sorted`
  // came earlier from the database than those in `data`, which is what decides ties below.
  std::vector<TPerson> sorted, data;
  auto flush = [&] {
    std::vector<TPerson> merged;
    std::size_t i = 0;
    // A buffered record goes ahead of `r` only when strictly smaller, so equals stay behind the
    // older record. With sorted A1 B1 and data A2 C1, A1 goes out first, then A2 and B1, and C1 is
    // left for the tail: A1 A2 B1 C1.
    for (const TPerson& r : sorted) {
      while (i < data.size() && SortsBefore(data[i], r, typ)) merged.push_back(data[i++]);
      merged.push_back(r);
    }
    // What remains of the buffer sorts before none of the older records. On the first flush
    // `sorted` is empty and the whole buffer arrives here.
    merged.insert(merged.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
    sorted = std::move(merged);
    data.clear();
  };
  for (const TPerson& p : db) {
    // The scan passes smaller and equal records alike, so `p` lands behind its equals and the
    // buffer stays stably sorted after each insertion.
    std::size_t i = 0;
    while (i < data.size() && !SortsBefore(p, data[i], typ)) ++i;
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(i), p);
    if (data.size() == kRunRecords) flush();
  }
  // After an exact multiple of 400 records the buffer is empty here, and this flush just copies
  // `sorted` unchanged.
  flush();
  return sorted;
}

// Second, independent reference for the expected order. The vector is taken by value, so the
// caller keeps its records in database order.
std::vector<TPerson> StableSorted(std::vector<TPerson> v, TSortTyp typ) {
  std::ranges::stable_sort(
      v, [typ](const TPerson& x, const TPerson& y) { return SortsBefore(x, y, typ); });
  return v;
}

TEST(SortsBeforeTest, KeyOrder) {
  struct Case {
    const char* what;
    TSortTyp typ;
    TPerson a, b;
    // Expected result of SortsBefore(b, a). False covers equal keys as well as the case where `a`
    // comes first.
    bool b_first;
  };
  const TAdresse ad{1, 2, 3, 4};
  const Case kCases[] = {
      {"blank before letter", SName, Person("MEIERX", ad), Person("MEIER X", ad), true},
      {"umlaut after Z", SName, Person("\x8E" "RGER", ad), Person("ZORN", ad), true},
      {"equal names", SName, Person("MEIER", ad), Person("MEIER", {9, 9, 9, 9}), false},
      {"name bytes only", SName, Person("meier", ad), Person("MEIER", ad), true},
      {"second word numeric", SAdresse, Person("A", {2, 2400, 0, 0}), Person("A", {2, 240, 9, 9}), true},
      {"first word first", SAdresse, Person("A", {2, 0, 0, 0}), Person("A", {1, 65535, 0, 0}), true},
      {"point decides", SAdresse, Person("A", {2, 1, 1, 2}), Person("A", {2, 1, 1, 1}), true},
      {"equal addresses", SAdresse, Person("A", ad), Person("B", ad), false},
      {"none after all", SMailer, Person("A", ad, MNone), Person("A", ad, MGED386, "\xFF"), true},
      {"some before none", SMailer, Person("A", ad, MXP), Person("A", ad, MNone), false},
      {"none equals none", SMailer, Person("A", ad, MNone, "1"), Person("A", ad, MNone, "0"), false},
      {"program byte", SMailer, Person("A", ad, MGEDx, "1"), Person("A", ad, MXP, "9"), true},
      {"code bytes", SMailer, Person("A", ad, MXP, "12"), Person("A", ad, MXP, "1 "), true},
      {"NUL fill before blank fill", SMailer, Person("A", ad, MXP, "1 "), Person("A", ad, MXP, "1"), true},
      {"equal codes", SMailer, Person("A", ad, MXP, "1"), Person("B", {}, MXP, "1"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SortsBefore(c.b, c.a, c.typ), c.b_first);
    // The order must be strict: if b precedes a, a must not precede b. The reverse is not asserted
    // for the other cases, because "some before none" is true that way round while equal keys are
    // false both ways.
    if (c.b_first) {
      EXPECT_FALSE(SortsBefore(c.a, c.b, c.typ));
    }
  }
}

class SortTest : public ::testing::Test {
 protected:
  std::string db() const { return tmp_ / "NACHSPUR.DAT"; }
  // The directory and the database path belong together, as SortDB needs the work files beside the
  // database that they replace.
  OrExit<bool> Sort(Platform& os, TSortTyp typ, std::size_t fan_in = 16) {
    return SortDB(os, console_, tmp_.path(), db(), typ, SortTuning{fan_in});
  }

  TempDir tmp_;
  PosixPlatform os_;
  RecordingConsole console_;
};

TEST_F(SortTest, StableAcrossRunsAndMergesForEveryKey) {
  // Sizes lie around the run limit. 400 records still fit the buffer and write no run, 401 make
  // runs of 400 and 1, and 6401 make 17 runs, one more than a fan-in of 16 merges at once.
  const std::size_t kSizes[] = {0, 1, 399, 400, 401, 800, 801, 2001, 6401};
  // The fan-in decides which work file ends up holding the runs. The 6 runs of 2001 records need
  // two reducing passes at fan-in 2 (6, 3, 2), one at 3 and none at 16, so the final merge writes
  // to "Dest.TMP" in some rounds and to "Dest.TM2" in others.
  const std::size_t kFanIns[] = {2, 3, 16};
  for (TSortTyp typ : {SName, SAdresse, SMailer}) {
    for (std::size_t n : kSizes) {
      const auto records = RecordsWithEqualKeys(n, static_cast<std::uint32_t>(n * 7 + typ));
      const std::string expected = Database(PlainScheduleSort(records, typ));
      // Both references must agree before either is used to judge SortDB.
      ASSERT_EQ(expected, Database(StableSorted(records, typ)));
      for (std::size_t fan_in : kFanIns) {
        SCOPED_TRACE("key " + std::to_string(typ) + ", " + std::to_string(n) +
                     " records, fan-in " + std::to_string(fan_in));
        // The previous round left a sorted database and a backup, so the unsorted input is written
        // anew; the sort also has to replace the existing NACHSPUR.BAK.
        WriteBytes(db(), Database(records));
        ASSERT_TRUE(*Sort(os_, typ, fan_in));
        EXPECT_EQ(ReadBytes(db()), expected);
        EXPECT_EQ(tmp_.Names(), (std::vector<std::string>{"NACHSPUR.BAK", "NACHSPUR.DAT"}));
        EXPECT_EQ(ReadBytes(tmp_ / "NACHSPUR.BAK"), Database(records));
      }
    }
  }
}

TEST_F(SortTest, MessagesAndVersionRecord) {
  TPerson odd_version = DBVersionstext();
  odd_version.Mailer = MXP;  // not looked at by the version test; the sorted file gets the constant
  odd_version.Status = 7;
  const auto records = RecordsWithEqualKeys(450, 1);
  // Seven bytes are less than one record of 41, so neither the counter nor the length check may
  // count them: 450 persons are reported, and both files hold 451 whole records with the version
  // record.
  WriteBytes(db(), Database(records, odd_version) + "1234567");  // and a partial record
  ASSERT_TRUE(*Sort(os_, SMailer));
  EXPECT_EQ(ReadBytes(db()), Database(StableSorted(records, SMailer)));
  EXPECT_EQ(console_.lines, (std::vector<std::string>{
                                "- Sortiere Datenbank nach SMailer",
                                "- Datens\x84tze gelesen: 450",
                                "- Datenbank sortiert!",
                            }));
}

// Records what a terminal would show: "@23" for every move to column 23.
class ScreenConsole : public Console {
 public:
  void WriteLine(std::string_view s) override { text += std::string(s) + "\n"; }
  void Write(std::string_view s) override { text += s; }
  void GotoColumn(int col) override { text += "@" + std::to_string(col); }
  bool IsTerminal() const override { return true; }
  std::string text;
};

TEST_F(SortTest, CounterRewritesItselfOnATerminal) {
  struct Case {
    std::size_t n;
    std::string shown;
  };
  // "@230" is a move to column 23 followed by the count 0. The counter is written before a record
  // is counted, so 100 records show only 0 while reading, and the 100 comes from the closing
  // total; with no records the total alone prints the 0.
  const Case kCases[] = {
      {0, "- Datens\x84tze gelesen: @230\n"},
      {100, "- Datens\x84tze gelesen: @230@23100\n"},
      {250, "- Datens\x84tze gelesen: @230@23100@23200@23250\n"},
  };
  for (const Case& c : kCases) {
    WriteBytes(db(), Database(RecordsWithEqualKeys(c.n, 3)));
    ScreenConsole screen;
    SortDB(os_, screen, tmp_.path(), db(), SName);
    EXPECT_EQ(screen.text, "- Sortiere Datenbank nach Name\n" + c.shown + "- Datenbank sortiert!\n");
  }
}

class LowMemoryPlatform : public PosixPlatform {
 public:
  std::uint64_t FreeMemory() override { return free; }
  // One byte short of the run buffer, 16399, is the largest amount that the sort refuses.
  std::uint64_t free = kRunBufferBytes - 1;
};

TEST_F(SortTest, TooLittleMemoryTouchesNothing) {
  const std::string bytes = Database(RecordsWithEqualKeys(10, 4));
  WriteBytes(db(), bytes);
  LowMemoryPlatform os;
  const OrExit<bool> refused = Sort(os, SName);
  ASSERT_TRUE(refused.exits());
  EXPECT_EQ(refused.exit_code(), 0);
  EXPECT_EQ(console_.lines,
            std::vector<std::string>{"Nicht gen\x81gend Speicher f\x81r Sortieroperation frei"});
  EXPECT_EQ(ReadBytes(db()), bytes);
  // No backup and no work file: the refusal comes before anything is opened or created.
  EXPECT_EQ(tmp_.Names(), std::vector<std::string>{"NACHSPUR.DAT"});

  os.free = kRunBufferBytes;  // exactly enough
  EXPECT_TRUE(*Sort(os, SName));
}

TEST_F(SortTest, LeftoverWorkFilesInAnyCaseAreReplaced) {
  WriteBytes(tmp_ / "dest.tmp", "old sorted file");
  WriteBytes(tmp_ / "DEST.TM2", "old merge source");
  const auto records = RecordsWithEqualKeys(1000, 5);
  WriteBytes(db(), Database(records));
  // 1000 records make three runs, so at fan-in 2 one reducing pass is needed and both work files
  // come into use, each meeting a leftover.
  ASSERT_TRUE(*Sort(os_, SName, 2));
  EXPECT_EQ(ReadBytes(db()), Database(StableSorted(records, SName)));
  EXPECT_EQ(tmp_.Names(), (std::vector<std::string>{"NACHSPUR.BAK", "NACHSPUR.DAT"}));
}

// A record that another program appends while the sort runs must not be lost: the lengths
// differ, the sorted file is dropped and the database stays as it is, with the new record.
class AppendingPlatform : public PosixPlatform {
 public:
  explicit AppendingPlatform(std::string db) : db_(std::move(db)) {}
  std::unique_ptr<File> CreateNew(const std::string& path) override {
    // With fewer than 400 records no run is written, so "Dest.TMP" is first created after reading
    // has ended. The append thus falls between the last read and the length check.
    if (path.ends_with("Dest.TMP")) {
      auto f = Open(db_, OpenMode::kReadWrite);
      f->Seek(f->Size());
      auto b = EncodePerson(Person("NEU", {1, 1, 1, 1}));
      f->Write(b.data(), b.size());
      f->Close();
    }
    return PosixPlatform::CreateNew(path);
  }

 private:
  std::string db_;
};

TEST_F(SortTest, DatabaseGrownDuringTheSortStaysAsItIs) {
  const auto records = RecordsWithEqualKeys(30, 6);
  WriteBytes(db(), Database(records));
  AppendingPlatform os(db());
  // The sorted file holds 31 records with the version record, the database by now 32. That gives
  // false, not an Exit.
  EXPECT_FALSE(*Sort(os, SName));
  auto with_new = records;
  with_new.push_back(Person("NEU", {1, 1, 1, 1}));
  EXPECT_EQ(ReadBytes(db()), Database(with_new));
  EXPECT_EQ(tmp_.Names(), std::vector<std::string>{"NACHSPUR.DAT"});
  EXPECT_EQ(console_.lines.back(),
            "Fehler beim Sortieren - Wahrscheinlich Plattenfehler (z.B. Platte voll)");
}

TEST_F(SortTest, EveryFailureLeavesTheDatabaseWhole) {
  const auto records = RecordsWithEqualKeys(1300, 7);  // four runs: merges on both work files
  const std::string bytes = Database(records);
  const std::string sorted = Database(StableSorted(records, SName));
  for (int err : {ENOSPC, EIO}) {
    // Declared outside the lambdas because all three share it: the setup puts a new directory
    // here, the sort works in it and the check reads the database from it.
    std::unique_ptr<TempDir> tmp;
    testkit::EveryFailure(
        os_, err,
        [&] {
          tmp = std::make_unique<TempDir>("sort");
          WriteBytes(*tmp / "NACHSPUR.DAT", bytes);
        },
        [&](FaultPlatform& os) {
          // The sort's own result is dropped; the check judges the bytes of the database instead.
          // Fan-in 2 turns the four runs into two in "Dest.TMP", and the final merge then writes
          // "Dest.TM2".
          SortDB(os, console_, tmp->path(), *tmp / "NACHSPUR.DAT", SName, SortTuning{2});
          return 0;
        },
        [&](const testkit::FaultRun& r) {
          // A failure the sort reports (or throws) leaves the old database; a run that
          // never reached the fault leaves the sorted one.
          EXPECT_EQ(ReadBytes(*tmp / "NACHSPUR.DAT"), r.fired ? bytes : sorted);
        });
  }
}

}  // namespace
}  // namespace nachspur
