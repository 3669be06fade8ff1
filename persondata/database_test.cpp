#include "persondata/database.h"

#include <gtest/gtest.h>

#include "testkit/temp_dir.h"
#include "base/console.h"
#include "platform/posix_platform.h"
#include "base/run_error.h"
#include "testkit/recording_console.h"

namespace nachspur {
namespace {

using namespace std::string_literals;

const std::string kVersionBytes =
    "\x02\x00\x01\x00\x00\x00\x00\x00" "VERSIONSVERWALTUNG  " "\0" "\0\0\0\0\0\0\0\0\0\0\0" "\0"s;

// A person record of 41 bytes whose name bytes are `tag` repeated.
std::string PersonBytesOf(char tag) {
  return "\x05\x00\x06\x00\x07\x00\x08\x00"s + std::string(20, tag) + "\x01" +
         std::string(11, '\0') + "\x00"s;
}

class DatabaseTest : public ::testing::Test {
 protected:
  OrExit<std::int64_t> Test() { return OpenAndTestDatabase(os_, console_, db()); }
  std::int64_t Count() { return *Test(); }
  std::string db() const { return dir_ / "NACHSPUR.DAT"; }

  testkit::TempDir dir_;
  PosixPlatform os_;
  RecordingConsole console_;
};

TEST_F(DatabaseTest, MissingDatabaseIsCreatedWithOnlyTheVersionRecord) {
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(dir_.Get("NACHSPUR.DAT"), kVersionBytes);
  EXPECT_EQ(console_.lines, std::vector<std::string>{"- Datenbanktest ... OK, 0 S\x84tze"});
}

TEST_F(DatabaseTest, CountsWholeRecordsOnly) {
  dir_.Put("NACHSPUR.DAT", kVersionBytes + PersonBytesOf('A') + PersonBytesOf('B') + "1234567");
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(console_.lines, std::vector<std::string>{"- Datenbanktest ... OK, 2 S\x84tze"});
}

TEST_F(DatabaseTest, WrongVersionEndsWithExitCodeOneAndLeavesTheFile) {
  std::string previous = kVersionBytes;
  previous[2] = '\0';  // 2:0/0.0, the previous layout
  dir_.Put("NACHSPUR.DAT", previous + PersonBytesOf('A'));
  const OrExit<std::int64_t> tested = Test();
  ASSERT_TRUE(tested.exits());
  EXPECT_EQ(tested.exit_code(), 1);
  EXPECT_EQ(console_.lines,
            std::vector<std::string>{"- Falsche Datenbankversion - UPDATE.EXE ausf\x81hren!"});
  EXPECT_EQ(dir_.Get("NACHSPUR.DAT"), previous + PersonBytesOf('A'));
}

TEST_F(DatabaseTest, FileShorterThanOneRecordIsAReadError) {
  dir_.Put("NACHSPUR.DAT", kVersionBytes.substr(0, 40));
  try {
    Test();
    FAIL() << "no RunError";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 100);
  }
  EXPECT_TRUE(console_.lines.empty());
}

TEST_F(DatabaseTest, RecordsAreReadWrittenAndAppendedAtWholeRecords) {
  dir_.Put("NACHSPUR.DAT", kVersionBytes + PersonBytesOf('A') + PersonBytesOf('B') + "1234567");
  auto f = os_.Open(db(), OpenMode::kReadWrite);
  EXPECT_EQ(PersonCount(*f), 2);
  TPerson b = ReadRecord(*f, 2);
  EXPECT_EQ(NameText(b), std::string(20, 'B'));
  EXPECT_EQ(b.Adresse, (TAdresse{5, 6, 7, 8}));
  EXPECT_EQ(ReadRecord(*f, 0), DBVersionstext());

  TPerson c = b;
  c.Name.fill('C');
  AppendRecord(*f, c);  // over the 7 trailing bytes, at 123
  WriteRecord(*f, 1, c);
  f->Close();
  EXPECT_EQ(dir_.Get("NACHSPUR.DAT"),
            kVersionBytes + PersonBytesOf('C') + PersonBytesOf('B') + PersonBytesOf('C'));

  f = os_.Open(db(), OpenMode::kRead);
  try {
    ReadRecord(*f, 4);
    FAIL() << "no RunError";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 100);
  }
}

TEST_F(DatabaseTest, PathFindsTheFileWhateverItsCase) {
  EXPECT_EQ(DatabasePath(os_, dir_.path()), dir_ / "NACHSPUR.DAT");
  dir_.Put("nachspur.dat", kVersionBytes);
  EXPECT_EQ(DatabasePath(os_, dir_.path()), dir_ / "nachspur.dat");
}

}  // namespace
}  // namespace nachspur
