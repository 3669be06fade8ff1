// The updater's version number and its conversions under failing file operations.
#include "update/update.h"

#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_error.h"

#include "testkit/fault_platform.h"
#include "testkit/fault_sweep.h"
#include "testkit/recording_console.h"
#include "testkit/temp_dir.h"
#include "testkit/test_platform.h"

namespace nachspur {
namespace {

int ErrorOf(const TAdresse& a) {
  try {
    BuildDBVersion(a);
  } catch (const RunError& e) {
    return e.code();
  }
  return 0;
}

TEST(BuildDBVersionTest, NumbersAndOverflow) {
  struct Case {
    TAdresse a;
    std::int32_t number;  // or the error
    int error;
  };
  const Case kCases[] = {
      {{2, 1, 0, 0}, 2010000, 0},
      {{2, 0, 0, 0}, 2000000, 0},
      {{1, 0, 0, 0}, 1000000, 0},
      {{0, 6, 55, 35}, 65535, 0},           // the 16-bit part at its limit
      {{2147, 6, 55, 35}, 2147065535, 0},   // the largest number there is
      {{0, 6, 55, 36}, 0, 215},             // the 16-bit sum overflows
      {{0, 7, 0, 0}, 0, 215},               // zone * 10000 overflows
      {{0, 0, 656, 0}, 0, 215},             // box * 100 overflows
      {{2148, 0, 0, 0}, 0, 215},            // net * 1000000 overflows
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.a.net) + "," + std::to_string(c.a.zone) + "," +
                 std::to_string(c.a.box) + "," + std::to_string(c.a.point));
    EXPECT_EQ(ErrorOf(c.a), c.error);
    if (c.error == 0) {
      EXPECT_EQ(BuildDBVersion(c.a), c.number);
    }
  }
}

// Every failing operation of a conversion leaves NACHSPUR.DAT exactly as it was.
TEST(UpdateTest, EveryFailureLeavesTheOldDatabase) {
  std::string v20(40, '\0');
  v20[0] = 2;
  v20.replace(8, 20, "VERSIONSVERWALTUNG  ");
  for (int i = 0; i < 3000; ++i) v20 += std::string(39, static_cast<char>('A' + i % 26)) + "\x01";
  testkit::TestPlatform real;
  std::unique_ptr<testkit::TempDir> dir;
  testkit::EveryFailure(
      real, ENOSPC,
      [&] {
        dir = std::make_unique<testkit::TempDir>("update");
        dir->Put("NACHSPUR.DAT", v20);
      },
      [&](FaultPlatform& os) {
        os.working_dir = dir->path();  // the updater works in its current directory
        RecordingConsole console;
        return RunUpdate(os, console);
      },
      [&](const testkit::FaultRun& r) {
        if (r.exit_code) {
          EXPECT_EQ(*r.exit_code, 0);
        }
        const std::string now = dir->Get("NACHSPUR.DAT");
        if (r.fired) {
          EXPECT_TRUE(now == v20);
        } else {
          EXPECT_EQ(now.size(), 41u * 3001);
          EXPECT_FALSE(dir->Has("NACHSPUR.DA$"));
        }
      },
      1000);
}

}  // namespace
}  // namespace nachspur
