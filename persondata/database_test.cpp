#include "persondata/database.h"

#include <optional>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_error.h"

#include "platform/platform_wrapper.h"
#include "platform/posix_platform.h"

#include "testkit/recording_console.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

using namespace std::string_literals;

// The 41 bytes are 8 of address, 20 of name, 1 of mailer, 11 of code and 1 of status. The s suffix
// keeps the zero bytes, where a plain char pointer would end.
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
  // 3 * 41 + 7 = 130 bytes hold three whole records; less the version record, two persons are
  // counted.
  dir_.Put("NACHSPUR.DAT", kVersionBytes + PersonBytesOf('A') + PersonBytesOf('B') + "1234567");
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(console_.lines, std::vector<std::string>{"- Datenbanktest ... OK, 2 S\x84tze"});
}

TEST_F(DatabaseTest, WrongVersionEndsWithExitCodeOneAndLeavesTheFile) {
  std::string previous = kVersionBytes;
  // Byte 2 is the low byte of the zone word, so zone 1 becomes 0 while the name still matches.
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
  // One byte short of record 0: the file exists and so is not created, and the read fails before
  // any message.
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
  InPlaceWriter writer(*f, f->Size());
  writer.Append(c);  // over the 7 trailing bytes, at 123
  writer.Rewrite(1, c);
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

// The database file as another program cuts it to `cut` bytes just before this file's next
// write reaches it (the cut lands between any look at the size and the write).
class CutBeforeWrite : public FileWrapper {
 public:
  CutBeforeWrite(Platform& os, const std::string& path, std::uint64_t cut)
      : FileWrapper(os.Open(path, OpenMode::kReadWrite)), os_(os), cut_(cut) {}
  void Write(const void* buf, std::size_t n) override {
    CutNow();
    FileWrapper::Write(buf, n);
  }
  std::uint64_t Append(const void* buf, std::size_t n) override {
    CutNow();
    return FileWrapper::Append(buf, n);
  }

 private:
  void CutNow() {
    if (cut_) os_.Open(path(), OpenMode::kReadWrite)->Truncate(*cut_);
    cut_.reset();
  }
  Platform& os_;
  std::optional<std::uint64_t> cut_;
};

// A database of six persons (A to F) cut under a write: the write is run-time error 100, and
// the file is left no longer than the cut left it, without zeros, whether the write lands
// inside the cut file or behind it, whatever the record (the last one's write leaves the
// length as it was), over bytes after the last record, or where the cut splits a record.
TEST_F(DatabaseTest, AWriteIntoACutFileIsAReadErrorAndLeavesNoZeros) {
  const std::string six = kVersionBytes + PersonBytesOf('A') + PersonBytesOf('B') +
                          PersonBytesOf('C') + PersonBytesOf('D') + PersonBytesOf('E') +
                          PersonBytesOf('F');
  const std::string first3 = six.substr(0, 4 * kPersonSize);
  const TPerson x = DecodePerson(reinterpret_cast<const unsigned char*>(PersonBytesOf('X').data()));
  const std::string xb = PersonBytesOf('X');
  struct Case {
    const char* name;
    std::string before;
    std::uint64_t cut;
    std::int64_t rewrite;  // the record rewritten, 0: an append
    std::string after;
  };
  const Case cases[] = {
      {"rewrite behind the cut", six, first3.size(), 5, first3},
      {"rewrite of the record at the cut", six, first3.size(), 4, first3},
      {"rewrite of the last record", six, first3.size(), 6, first3},
      {"rewrite of the record before the cut", six, first3.size(), 3,
       first3.substr(0, 3 * kPersonSize)},
      {"rewrite inside the cut", six, first3.size(), 2,
       first3.substr(0, 2 * kPersonSize) + xb + PersonBytesOf('C')},
      {"append", six, first3.size(), 0, first3},
      {"append over bytes after the last record", six + "1234567", first3.size(), 0, first3},
      {"a cut in the name of a record", six, first3.size() + 12, 6,
       first3 + six.substr(first3.size(), 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Put("NACHSPUR.DAT", c.before);
    CutBeforeWrite f(os_, db(), c.cut);
    InPlaceWriter writer(f, c.before.size());
    try {
      if (c.rewrite > 0) {
        writer.Rewrite(c.rewrite, x);
      } else {
        writer.Append(x);
      }
      FAIL() << "no RunError";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), 100);
      EXPECT_EQ(std::string(e.what()), "read " + db());
    }
    f.Close();
    EXPECT_EQ(dir_.Get("NACHSPUR.DAT"), c.after);
  }
}

}  // namespace
}  // namespace nachspur
