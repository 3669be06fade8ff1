// The rewriting and appending commands under failing file operations: DUPEAUTO and DELEXC
// leave the database exactly as it was until their new file replaces it, and IMPORT keeps
// every record it appended before the failure. Where the database changed, NACHSPUR.BAK is
// the database as it was; elsewhere it is that or none, and no work file is left.
#include "dbtool/commands.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_error.h"

#include "testkit/fault_platform.h"
#include "testkit/fault_sweep.h"
#include "testkit/recording_console.h"
#include "testkit/records.h"
#include "testkit/temp_dir.h"
#include "testkit/test_platform.h"

namespace nachspur {
namespace {

using testkit::Database;
using testkit::Person;
using testkit::ReadBytes;
using testkit::RecordsWithEqualKeys;
using testkit::TempDir;
using testkit::WriteBytes;

struct Outcome {
  bool failed;
  std::string db;
  std::optional<std::string> backup;  // NACHSPUR.BAK where there is one
};

// Runs `command` in a fresh program directory (also the XP directory and the current
// directory) with operation k failing, for k = 1, 2, ... until a run goes through, and
// hands every outcome to `check`; on a file system with the exchange of two names or
// without it. A work file with a random name left by a run fails the test.
void EveryFailure(const std::string& command, const std::string& db_bytes,
                  const std::function<void(TempDir&)>& prepare,
                  const std::function<void(const Outcome&)>& check, bool exchange = true) {
  SCOPED_TRACE(command + (exchange ? "" : ", without the exchange"));
  testkit::TestPlatform real;
  std::unique_ptr<TempDir> tmp;
  testkit::EveryFailure(
      real, ENOSPC,
      [&] {
        tmp = std::make_unique<TempDir>("commands");
        WriteBytes(*tmp / "NACHSPUR.DAT", db_bytes);
        prepare(*tmp);
      },
      [&](FaultPlatform& os) {
        os.env["NACHSPUR_HOME"] = os.env["XP"] = os.env["HOME"] = tmp->path();
        os.refuse_exchange = !exchange;
        os.working_dir = tmp->path();  // IMPORT reads its list from the current directory
        RecordingConsole console;
        return RunDbTool(" " + command, os, console);
      },
      [&](const testkit::FaultRun& r) {
        if (r.exit_code) {
          EXPECT_EQ(*r.exit_code, 0);
        }
        EXPECT_EQ(r.error.has_value(), r.fired);
        for (const std::string& name : tmp->Names()) {
          EXPECT_FALSE(name.size() == 12 && name.ends_with(".TMP"))
              << name;
        }
        std::optional<std::string> backup;
        if (tmp->Has("NACHSPUR.BAK")) backup = ReadBytes(*tmp / "NACHSPUR.BAK");
        check({r.error.has_value(), ReadBytes(*tmp / "NACHSPUR.DAT"), backup});
      });
}

void WriteConfig(TempDir& tmp) { WriteBytes(tmp / "NACHSPUR.CFG", "EXCLUDE NAME MEIER\r\n"); }

// A failure leaves the old database; only one that comes after the replacement (the
// removal of a work file) leaves the finished one. DUPEAUTO's sort never replaces the
// database on its own.
TEST(CommandsTest, DupeAutoAndDelExcLeaveTheDatabaseWholeOnEveryFailure) {
  const auto records = RecordsWithEqualKeys(900, 11);
  const std::string bytes = Database(records);
  for (const char* command : {"DUPEAUTO", "DELEXC"}) {
    for (const bool exchange : {true, false}) {
      std::string done;
      std::vector<std::string> after_failure;
      EveryFailure(
          command, bytes, WriteConfig,
          [&](const Outcome& o) {
            if (!o.failed) {
              done = o.db;
            } else if (o.db != bytes) {
              after_failure.push_back(o.db);
            }
            if (o.backup) {
              EXPECT_TRUE(*o.backup == bytes) << "the backup is not the old database";
            }
            EXPECT_TRUE(o.db == bytes || o.backup) << "changed without a backup";
          },
          exchange);
      EXPECT_LT(done.size(), bytes.size());  // the command did remove records
      for (const std::string& db : after_failure) {
        EXPECT_TRUE(db == done) << command << ": the database is neither the old nor the new one";
      }
    }
  }
}

TEST(CommandsTest, ImportKeepsWhatItAppendedBeforeAFailure) {
  const std::vector<TPerson> old = {Person("ALT", {1, 1, 1, 1})};
  std::string list;
  std::vector<TPerson> imported;
  for (int i = 0; i < 300; ++i) {  // some 7000 bytes: the list is read in several blocks
    list += "Person " + std::to_string(i) + "@2:240/" + std::to_string(i) + ".0\r\nR/code" +
            std::to_string(i) + "\r\n";
    TPerson p = Person("PERSON " + std::to_string(i), {2, 240, static_cast<std::uint16_t>(i), 0},
                       MXP, "CODE" + std::to_string(i));
    std::ranges::replace(p.MailerC, '\0', ' ');
    imported.push_back(p);
  }
  EveryFailure(
      "IMPORT SL1", Database(old), [&](TempDir& tmp) {
        WriteConfig(tmp);
        WriteBytes(tmp / "SPURLIST.DAT", list);
      },
      [&](const Outcome& o) {
        std::size_t n = (o.db.size() / kPersonSize) - 2;
        ASSERT_LE(n, imported.size());
        std::vector<TPerson> expected = old;
        expected.insert(expected.end(), imported.begin(),
                        imported.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_TRUE(o.db == Database(expected)) << n << " records imported";
        if (!o.failed) {
          EXPECT_EQ(n, imported.size());
        }
        if (o.backup) {
          EXPECT_TRUE(*o.backup == Database(old)) << "the backup is not the old database";
        }
        EXPECT_TRUE(n == 0 || o.backup) << "records imported without a backup";
      });
}

}  // namespace
}  // namespace nachspur
