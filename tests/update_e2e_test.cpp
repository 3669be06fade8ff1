// update end to end: the built updater in a fresh current directory, its output and the
// converted database compared byte for byte.
#include <gtest/gtest.h>

#include "tests/dbtool_helpers.h"

namespace nachspur::e2e {
namespace {

using Lines = std::vector<std::string>;

// Drives the built updater through its command line on hand-made databases and checks exit code,
// printed lines, resulting bytes and leftover files. The helpers build the input: a 40-byte
// version record, or none for version 1, followed by patterned records. The expected database is
// put together separately from the same records, so an error in the conversion cannot hide in the
// expectation. Successful runs must leave one file, refusals and fatal errors the old database
// unchanged.
const Lines kTitle = {"", "DB-UPDATER für Nachspur V2.1"};

Lines With(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A version record of the 40-byte layout: the address words, the name, zero bytes.
std::string VersionRecord40(std::uint16_t net, std::uint16_t zone, std::uint16_t box = 0,
                            std::uint16_t point = 0) {
  std::string r(40, '\0');
  const std::uint16_t words[] = {net, zone, box, point};
  // Low byte first, as the updater reads the words: net 2, zone 7 gives the bytes 2, 0, 7, 0.
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = static_cast<char>(words[i] & 0xFF);
    r[2 * i + 1] = static_cast<char>(words[i] >> 8);
  }
  // The name with its two trailing blanks fills bytes 8 to 27; replacing 20 bytes by 20 keeps the
  // record at 40.
  r.replace(8, 20, "VERSIONSVERWALTUNG  ");
  return r;
}

// `n` records of `size` bytes, each of distinct bytes, the last byte of each set.
std::string OldRecords(std::size_t n, std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    // Values run from 1 to 251, never 0, so a zero byte in the output can only come from the
    // conversion. Record 0 starts with 1, record 1 with 8, which shows up swapped or shifted
    // records.
    for (std::size_t b = 0; b < size; ++b) s += static_cast<char>((i * 7 + b) % 251 + 1);
  }
  return s;
}

std::string CurrentVersionRecord() { return Db({}); }

class UpdateE2E : public ::testing::Test {
 protected:
  // The updater takes no operands: these two must change nothing.
  Outcome Update() { return dir_.Start("update", {"ignored", "args"}); }
  ProgramDir dir_;
};

TEST_F(UpdateE2E, Version20GainsTheEleventhCodeByte) {
  // 0 converts a version record alone; 2000 exceeds the 1024 records of a block, so it also covers
  // the step from one read to the next.
  for (std::size_t n : {0, 1, 3, 2000}) {
    SCOPED_TRACE(n);
    const std::string body = OldRecords(n, 40);
    dir_.Write("NACHSPUR.DAT", VersionRecord40(2, 0) + body);
    Outcome r = Update();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lines(), With(kTitle, {"- Update benötigt 2000000 -> 2010000", "- Update durchgeführt"}));
    std::string expected = CurrentVersionRecord();
    for (std::size_t i = 0; i < n; ++i) {
      // The zero byte goes in before the last byte, not behind it: in record 0 the value 40 moves
      // from offset 39 to offset 40.
      expected += body.substr(i * 40, 39) + std::string(1, '\0') + body.substr(i * 40 + 39, 1);
    }
    EXPECT_TRUE(dir_.Read("NACHSPUR.DAT") == expected);
    EXPECT_EQ(dir_.Names(), Lines{"NACHSPUR.DAT"});
  }
}

TEST_F(UpdateE2E, Version1RecordsEndWithTwoZeroBytes) {
  // Starts at 2 because a single 39-byte record is shorter than the 40 bytes read to tell the
  // layout. That read reaches into the second record, so the result also shows that conversion
  // starts again at byte 0.
  for (std::size_t n : {2, 5, 1000}) {
    SCOPED_TRACE(n);
    const std::string body = OldRecords(n, 39);
    dir_.Write("NACHSPUR.DAT", body);
    Outcome r = Update();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lines(), With(kTitle, {"- Datenbank V1.xx gefunden", "- Update durchgeführt"}));
    std::string expected = CurrentVersionRecord();
    for (std::size_t i = 0; i < n; ++i) expected += body.substr(i * 39, 39) + std::string(2, '\0');
    EXPECT_TRUE(dir_.Read("NACHSPUR.DAT") == expected);
    EXPECT_EQ(dir_.Names(), Lines{"NACHSPUR.DAT"});
  }
}

TEST_F(UpdateE2E, RefusalsLeaveTheFileAlone) {
  struct Case {
    const char* what;
    std::string db;
    Lines said;
  };
  const Case kCases[] = {
      {"current", CurrentVersionRecord() + OldRecords(2, 41),
       {"- Update nicht nötig, bereits auf dem aktuellen Stand"}},
      {"damaged", VersionRecord40(1, 0) + OldRecords(1, 40),
       {"- Datenbank wahrscheinlich defekt. Kann keine gültige Versionsnummer finden",
        "  Ausgelesene Versionsnummer: 1000000"}},
      {"unknown point", VersionRecord40(2, 0, 0, 7),
       {"- Datenbank wahrscheinlich defekt. Kann keine gültige Versionsnummer finden",
        "  Ausgelesene Versionsnummer: 2000007"}},
  };
  // Each case returns 1 before a work file is opened. Net 2 with point 7, for example, gives
  // 2000007, which is neither 2000000 nor 2010000.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.Write("NACHSPUR.DAT", c.db);
    Outcome r = Update();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lines(), With(kTitle, c.said));
    EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), c.db);
    EXPECT_EQ(dir_.Names(), Lines{"NACHSPUR.DAT"});
  }
}

TEST_F(UpdateE2E, FatalErrors) {
  struct Case {
    const char* what;
    bool present;
    std::string db;
    int code;
    std::string text;
    Lines before;
    std::string work_file;  // what NACHSPUR.DA$ holds afterwards; empty: none
  };
  // Zone 7 overflows because 7 * 10000 = 70000 exceeds 65535. In the last case 83 bytes follow the
  // version record: two whole records are converted and written, then the 3 bytes left over raise
  // error 100.
  const Case kCases[] = {
      {"missing", false, "", 2, "Datei nicht gefunden", {}, ""},
      {"shorter than 40 bytes", true, OldRecords(1, 39), 100, "Lesefehler von Datenträger", {}, ""},
      {"empty", true, "", 100, "Lesefehler von Datenträger", {}, ""},
      {"version overflow", true, VersionRecord40(2, 7), 215, "Arithmetik-Überlauf", {}, ""},
      {"incomplete last record", true, VersionRecord40(2, 0) + OldRecords(2, 40) + "abc", 100,
       "Lesefehler von Datenträger", {"- Update benötigt 2000000 -> 2010000"},
       CurrentVersionRecord() + OldRecords(2, 40).substr(0, 39) + std::string(1, '\0') +
           OldRecords(2, 40).substr(39, 40) + std::string(1, '\0') + OldRecords(2, 40).substr(79, 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, since the last one leaves a work file behind and the first
    // needs the database to be absent.
    ProgramDir dir;
    if (c.present) dir.Write("NACHSPUR.DAT", c.db);
    Outcome r = dir.Start("update", {});
    EXPECT_EQ(r.code, c.code);
    Lines lines = r.lines();
    // The 3 are a blank line, the error text and the runtime error line. A wrong count must stop
    // the test here, as the code below takes the last line off.
    ASSERT_EQ(lines.size(), kTitle.size() + c.before.size() + 3);
    EXPECT_EQ(Lines(lines.begin(), lines.end() - 1),
              With(With(kTitle, c.before), {"", "Fehlerklartext: " + c.text}));
    // Only the start is compared; what follows "at" is left open.
    EXPECT_TRUE(lines.back().starts_with("Runtime error " + std::to_string(c.code) + " at "))
        << lines.back();
    if (c.present) {
      EXPECT_EQ(dir.Read("NACHSPUR.DAT"), c.db);
    }
    EXPECT_EQ(dir.Exists("NACHSPUR.DA$"), !c.work_file.empty());
    if (!c.work_file.empty()) {
      EXPECT_TRUE(dir.Read("NACHSPUR.DA$") == c.work_file);
    }
  }
}

TEST_F(UpdateE2E, FileNamesInAnyCase) {
  dir_.Write("nachspur.dat", VersionRecord40(2, 0) + OldRecords(1, 40));
  dir_.Write("Nachspur.Da$", "leftover");
  Outcome r = Update();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir_.Names(), Lines{"nachspur.dat"});
  // 82 is the 41-byte version record plus one 41-byte record. The old work file's content is gone,
  // and the result keeps the database's lower-case name.
  EXPECT_EQ(dir_.Read("nachspur.dat").size(), 82u);
}

}  // namespace
}  // namespace nachspur::e2e
