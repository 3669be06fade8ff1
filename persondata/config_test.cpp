#include "persondata/config.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/console.h"

#include "platform/posix_platform.h"

#include "testkit/fault_platform.h"
#include "testkit/recording_console.h"
#include "testkit/records.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// The real platform with the free memory and the second-level store set by the test.
class KnobPlatform : public PosixPlatform {
 public:
  std::uint64_t FreeMemory() override { return free; }
  void Charge(std::uint64_t bytes) override { free -= std::min(bytes, free); }
  void Release(std::uint64_t bytes) override { free += bytes; }
  std::uint32_t SecondLevelFreeKB() override { return xms_kb; }
  std::uint64_t free = 1 << 20;
  std::uint32_t xms_kb = 4000;
};

}  // namespace

void PrintTo(const TExcludeList& e, std::ostream* os) {
  *os << "{" << int(e.Typ) << ", " << testing::PrintToString(e.nach) << "}";
}
void PrintTo(const TFakeList& e, std::ostream* os) {
  *os << "{" << int(e.Typ) << ", " << testing::PrintToString(e.Nach) << "}";
}
void PrintTo(const TMusterList& e, std::ostream* os) {
  *os << "{" << int(e.Typ) << ", " << testing::PrintToString(e.Muster) << "}";
}

namespace {

// The pattern a FAKE statement makes of `code`.
std::string Pattern(const std::string& code) { return code + '\0' + "*********"; }

class ConfigTest : public ::testing::Test {
 protected:
  bool ReadScanner(const std::string& text) {
    dir_.Put("NACHSPUR.CFG", text);
    return ReadScannerConfig(os_, console_, dir_ / "NACHSPUR.CFG", cfg_);
  }
  bool ReadTool(const std::string& text) {
    dir_.Put("NACHSPUR.CFG", text);
    return ReadExcludeConfig(os_, console_, dir_ / "NACHSPUR.CFG", exclude_);
  }

  testkit::TempDir dir_;
  KnobPlatform os_;
  RecordingConsole console_;
  ScannerConfig cfg_;
  std::vector<TExcludeList> exclude_;
};

// Each statement on its own, then all of them in one file: what each one sets, what it
// prints, and what its list entries take from the free memory. Every field is compared in
// every case, so a statement that changes something else shows too.
TEST_F(ConfigTest, EveryScannerStatement) {
  const std::string path = "/home/Point/" + std::string(300, 'x') + "/Bericht  1.TXT";
  using Edit = std::function<void(ScannerConfig&)>;
  struct Case {
    std::string text;
    Edit edit;                  // the defaults changed into what the text sets
    Lines console = {};
    std::uint64_t charged = 0;  // bytes of list entries beyond the heads
  };
  const Edit kNothing = [](ScannerConfig&) {};
  const auto exclude = [](std::vector<TExcludeList> list) {
    return [list](ScannerConfig& c) { c.Exclude = list; };
  };
  const auto fake = [](std::vector<TFakeList> list) {
    return [list](ScannerConfig& c) { c.Fake = list; };
  };
  const auto muster = [](std::vector<TMusterList> list) {
    return [list](ScannerConfig& c) { c.Muster = list; };
  };
  const Case kCases[] = {
      {"* Kommentar\r\n", kNothing},
      {"  *RAM\r\n", kNothing},  // a comment after blanks
      {"XM\r\n", kNothing},      // too short
      {"Hallo Welt\r\n", kNothing},  // no key: ignored
      {"mailer nein\r\n", [](ScannerConfig& c) { c.Mailer = true; }},  // the word behind is no value
      {"NACHRICHT\r\n", [](ScannerConfig& c) { c.Mail = true; }},
      {"  adresse\r\n", [](ScannerConfig& c) { c.Adresse = true; }},
      {"DateiAppend\r\n", [](ScannerConfig& c) { c.FAppend = true; }},
      {"RAMDISK\r\n", [](ScannerConfig& c) { c.RAM = true; }},
      {"xms\r\n", [](ScannerConfig& c) { c.XMS = true; }},
      // The last value counts; trailing blanks stay.
      {"BRETT Erstes\r\nBRETT   Fakes  \r\n", [](ScannerConfig& c) { c.Brett = "FAKES  "; }},
      {"BRETT " + std::string(120, 'b') + "x\r\n",
       [](ScannerConfig& c) { c.Brett = std::string(100, 'B'); }},
      // Trailing blanks are no part of a name; neither upper-cased nor cut, inner blanks kept.
      {"  dateiout   " + path + "  \r\n", [&](ScannerConfig& c) { c.FOutput = path; }},
      {"EXCLUDE NAME Hans Meier\r\n", exclude({{XName, "HANS MEIER"}})},
      {"exclude   name   hans    meier  \r\n", exclude({{XName, "HANS MEIER"}})},
      // A faulty statement leaves its entry to the next one.
      {"EXCLUDE TELEFON 123\r\nEXCLUDE ADRESSE 2:240/5\r\n", exclude({{XAdresse, "2:240/5"}}),
       {"Fehler in CFG-Datei: EXCLUDE TELEFON 123"}},
      {"EXCLUDE REGNR ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", exclude({{XRegNr, "ABCDEFGHIJKLMNOPQRST"}})},
      {"EXCLUDE NAME\r\n", exclude({{XName, "NAME"}})},
      {"EXCLUDE NAME FAKE 4 123\r\n", exclude({{XName, "FAKE 4 123"}})},
      // A faulty last statement leaves an unused entry at the end.
      {"EXCLUDE NAME A\r\nEXCLUDE X\r\n", exclude({{XName, "A"}, {XNone, ""}}),
       {"Fehler in CFG-Datei: EXCLUDE X"}, 26},
      {"FAKE 3 ABCDEFGHIJ\r\n", fake({{MTerMail, Pattern("ABCDEFGHIJ")}})},
      {"FAKE 8 12345\r\n", kNothing, {"Fehler in CFG-Datei: FAKE 8 12345"}},
      {"FAKE X 12345\r\n", kNothing, {"Fehler in CFG-Datei: FAKE X 12345"}},
      {"fake 4 12*\r\n", fake({{MFIPS32, Pattern("12*")}})},
      {"FAKE 47   1?3  \r\n", fake({{MFIPS32, Pattern("1?3")}})},  // only the first digit counts
      {"FAKE 5\r\n", fake({{MSQED32, Pattern("5")}})},  // without a code the number is the code
      {"FAKE 3 ABCDEFGHIJ\r\nFAKE 8 12345\r\nfake 4 12*\r\n",
       fake({{MTerMail, Pattern("ABCDEFGHIJ")}, {MFIPS32, Pattern("12*")}}),
       {"Fehler in CFG-Datei: FAKE 8 12345"}, 265},
      {"MUSTER 1 Punktsoftware * R/*\r\n", muster({{MXP, "PUNKTSOFTWARE * R/*"}})},
      {"  muster   1    ps2   *   r/*  \r\n", muster({{MXP, "PS2 * R/*"}})},
      {"MUSTER 17 MM*\r\n", muster({{MXP, "MM*"}})},  // only the first digit counts
      // A value that begins with another key's letters is this statement's value.
      {"MUSTER 1 FAKE 1 C435\r\n", muster({{MXP, "FAKE 1 C435"}})},
      {"MUSTER 2 EXCLUDE NAME X*\r\n", muster({{MGEDx, "EXCLUDE NAME X*"}})},
      {"EXCLUDE NAME MUSTER 1 X*\r\n", exclude({{XName, "MUSTER 1 X*"}})},
      // The key needs a blank behind its letters.
      {"Musterkonfiguration\r\nMUSTER\r\nMUSTER1 X*\r\n", kNothing},
      {"MUSTER 8 XP*\r\n", kNothing, {"Fehler in CFG-Datei: MUSTER 8 XP*"}},
      {"MUSTER X XP*\r\n", kNothing, {"Fehler in CFG-Datei: MUSTER X XP*"}},
      {"muster   1  \r\n", kNothing, {"Fehler in CFG-Datei: MUSTER 1"}},  // no pattern
      {"MUSTER    \r\n", kNothing, {"Fehler in CFG-Datei: MUSTER "}},
      {"MUSTER 0 A*\r\nMUSTER 7 MM*\r\n", muster({{MMM, "MM*"}}),  // the entry is reused
       {"Fehler in CFG-Datei: MUSTER 0 A*"}},
      {"MUSTER 7 MM*\r\nMUSTER 1\r\n", muster({{MMM, "MM*"}, {MNone, ""}}),
       {"Fehler in CFG-Datei: MUSTER 1"}, 265},
      {
      "* Kommentar\r\n"
      "  *RAM\r\n"          // a comment after blanks
      "XM\r\n"              // too short
      "Hallo Welt\r\n"      // no key: ignored
      "mailer nein\r\n"     // a word behind a flag changes nothing
      "NACHRICHT\r\n"
      "  adresse\r\n"
      "DateiAppend\r\n"
      "RAMDISK\r\n"
      "xms\r\n"
      "BRETT Erstes\r\n"
      "BRETT   Fakes  \r\n"  // the last value counts; trailing blanks stay
      "  dateiout   " + path + "  \r\n"  // trailing blanks are no part of a name
      "EXCLUDE NAME Hans Meier\r\n"
      "exclude   name   hans    meier  \r\n"
      "EXCLUDE TELEFON 123\r\n"
      "EXCLUDE ADRESSE 2:240/5\r\n"  // fills the entry the faulty line left
      "EXCLUDE REGNR ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"
      "EXCLUDE NAME\r\n"
      "EXCLUDE NAME FAKE 4 123\r\n"
      "FAKE 3 ABCDEFGHIJ\r\n"
      "FAKE 8 12345\r\n"
      "FAKE X 12345\r\n"
      "fake 4 12*\r\n"
      "FAKE 47   1?3  \r\n"  // only the first digit counts
      "FAKE 5\r\n"            // without a code the number is the code
      "MUSTER 1 Punktsoftware * R/*\r\n"
      "MUSTER 8 X*\r\n"
      "muster  7   mm*\r\n"
      "BRETT " + std::string(120, 'b') + "x\r\n"
      "EXCLUDE X\r\n",
       [&](ScannerConfig& c) {
         c.Mailer = c.Mail = c.Adresse = c.FAppend = c.RAM = c.XMS = true;
         c.Brett = std::string(100, 'B');
         c.FOutput = path;
         c.Exclude = {{XName, "HANS MEIER"}, {XName, "HANS MEIER"}, {XAdresse, "2:240/5"},
                      {XRegNr, "ABCDEFGHIJKLMNOPQRST"}, {XName, "NAME"}, {XName, "FAKE 4 123"},
                      {XNone, ""}};
         c.Fake = {{MTerMail, Pattern("ABCDEFGHIJ")}, {MFIPS32, Pattern("12*")},
                   {MFIPS32, Pattern("1?3")}, {MSQED32, Pattern("5")}};
         c.Muster = {{MXP, "PUNKTSOFTWARE * R/*"}, {MMM, "MM*"}};
       },
       {"Fehler in CFG-Datei: EXCLUDE TELEFON 123", "Fehler in CFG-Datei: FAKE 8 12345",
        "Fehler in CFG-Datei: FAKE X 12345", "Fehler in CFG-Datei: MUSTER 8 X*",
        "Fehler in CFG-Datei: EXCLUDE X"},
       6 * 26 + 4 * 265},  // the head entries are free
  };
  ASSERT_TRUE(ReadScanner(""));
  const ScannerConfig defaults = cfg_;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 60)));
    ScannerConfig expected = defaults;
    c.edit(expected);
    cfg_ = ScannerConfig{};
    console_.lines.clear();
    os_.free = 1 << 20;
    ASSERT_TRUE(ReadScanner(c.text));
    EXPECT_EQ(cfg_.Mailer, expected.Mailer);
    EXPECT_EQ(cfg_.Mail, expected.Mail);
    EXPECT_EQ(cfg_.Adresse, expected.Adresse);
    EXPECT_EQ(cfg_.FAppend, expected.FAppend);
    EXPECT_EQ(cfg_.RAM, expected.RAM);
    EXPECT_EQ(cfg_.XMS, expected.XMS);
    EXPECT_EQ(cfg_.DoStatistik, expected.DoStatistik);
    EXPECT_EQ(cfg_.Brett, expected.Brett);
    EXPECT_EQ(cfg_.FOutput, expected.FOutput);
    EXPECT_EQ(cfg_.Exclude, expected.Exclude);
    EXPECT_EQ(cfg_.Fake, expected.Fake);
    EXPECT_EQ(cfg_.Muster, expected.Muster);
    EXPECT_EQ(console_.lines, c.console);
    EXPECT_EQ(os_.free, (1u << 20) - c.charged);
  }
}

TEST_F(ConfigTest, DefaultsWithOnlyComments) {
  cfg_.Exclude = {{XName, "ALT"}};
  ASSERT_TRUE(ReadScanner("* nur ein Kommentar\r\n**\r\n"));
  EXPECT_FALSE(cfg_.Mailer || cfg_.Mail || cfg_.Adresse || cfg_.FAppend || cfg_.RAM ||
               cfg_.XMS);
  EXPECT_EQ(cfg_.Brett, "\xAFStatistik");
  EXPECT_EQ(cfg_.FOutput, "");
  EXPECT_EQ(cfg_.Exclude, std::vector<TExcludeList>(1));
  EXPECT_EQ(cfg_.Fake, std::vector<TFakeList>(1));
  EXPECT_EQ(cfg_.Muster, std::vector<TMusterList>(1));
  EXPECT_TRUE(console_.lines.empty());
}

TEST_F(ConfigTest, MissingFileIsReported) {
  EXPECT_FALSE(ReadScannerConfig(os_, console_, dir_ / "NACHSPUR.CFG", cfg_));
  EXPECT_FALSE(ReadExcludeConfig(os_, console_, dir_ / "NACHSPUR.CFG", exclude_));
  EXPECT_TRUE(console_.lines.empty());
}

TEST_F(ConfigTest, XmsNeedsAnInstalledStore) {
  os_.xms_kb = 0;
  ASSERT_TRUE(ReadScanner("XMS\r\n"));
  EXPECT_FALSE(cfg_.XMS);
}

TEST_F(ConfigTest, EntriesNeedFreeMemory) {
  os_.free = 2 * 26;  // exactly two EXCLUDE entries, then nothing
  ASSERT_TRUE(ReadScanner(
      "EXCLUDE NAME A\r\n"   // the head entry
      "EXCLUDE NAME B\r\n"
      "EXCLUDE NAME C\r\n"
      "FAKE 1 X\r\n"         // the head entry
      "FAKE 1 Y\r\n"
      "EXCLUDE NAME D\r\n"
      "EXCLUDE FALSCH\r\n"   // the memory is missing before the kind is looked at
      "FAKE 9\r\n"
      "MUSTER 1 A*\r\n"      // the head entry
      "MUSTER 1 B*\r\n"
      "MUSTER 9\r\n"));
  EXPECT_EQ(cfg_.Exclude,
            (std::vector<TExcludeList>{{XName, "A"}, {XName, "B"}, {XName, "C"}}));
  EXPECT_EQ(cfg_.Fake, (std::vector<TFakeList>{{MXP, Pattern("X")}}));
  EXPECT_EQ(cfg_.Muster, (std::vector<TMusterList>{{MXP, "A*"}}));
  EXPECT_EQ(console_.lines,
            (Lines{"Kann FAKE-Statement wegen Speichermangels nicht bearbeiten!",
                   "Kann Exclude-Statement wegen Speichermangel nicht bearbeiten!",
                   "Kann Exclude-Statement wegen Speichermangel nicht bearbeiten!",
                   "Kann FAKE-Statement wegen Speichermangels nicht bearbeiten!",
                   "Kann MUSTER-Statement wegen Speichermangels nicht bearbeiten!",
                   "Kann MUSTER-Statement wegen Speichermangels nicht bearbeiten!"}));
}

TEST_F(ConfigTest, DatabaseToolTakesOnlyExcludeStatements) {
  ASSERT_TRUE(ReadTool(
      "RAM\n"
      "FAKE 1 X\n"
      "MUSTER 1 PUNKTSOFTWARE * R/*\n"
      "MUSTER 9\n"  // no statement of the tool: no message
      "exclude name a\n"
      "EXCLUDE BAD\n"
      "EXCLUDE REGNR B\n"
      "EXCLUDE NAME" + std::string(190, ' ') + "X\n"  // cut at 200: the value is lost
      "EXCLUDE ADRESSE 1:2\n"));
  EXPECT_EQ(exclude_, (std::vector<TExcludeList>{
                          {XName, "A"}, {XRegNr, "B"}, {XName, "NAME"}, {XAdresse, "1:2"}}));
  EXPECT_EQ(console_.lines, Lines{"Fehler in CFG-Datei: EXCLUDE BAD"});

  os_.free = 25;
  console_.lines.clear();
  ASSERT_TRUE(ReadTool("EXCLUDE NAME A\nEXCLUDE NAME B\n"));
  EXPECT_EQ(exclude_, (std::vector<TExcludeList>{{XName, "A"}}));
  EXPECT_EQ(console_.lines,
            Lines{"Kann Exclude-Statement aus Speichermangel nicht bearbeiten!"});
}

TEST_F(ConfigTest, ScannerLinesAreCutAt255) {
  ASSERT_TRUE(ReadScanner("EXCLUDE NAME" + std::string(240, ' ') + "ABC\r\n"  // 255 kept
                          "EXCLUDE NAME" + std::string(241, ' ') + "ABC\r\n"));
  EXPECT_EQ(cfg_.Exclude, (std::vector<TExcludeList>{{XName, "ABC"}, {XName, "AB"}}));
}

TEST_F(ConfigTest, Utf8LinesBecomeCp437) {
  ASSERT_TRUE(ReadScanner(
      "EXCLUDE NAME M\xC3\xBCller\n"                        // UTF-8
      "EXCLUDE NAME M\x81ller\r\n"                          // CP437
      "BRETT Gr\xC3\xBC\xC3\x9F" "e\n"
      "DATEIOUT /tmp/M\xC3\xBCller.txt \n"                  // a path keeps its bytes
      "EXCLUDE NAME" + std::string(236, ' ') + "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\n"
      "\x1A" "RAM\r\n"));                                   // after Ctrl-Z: not read
  EXPECT_EQ(cfg_.Exclude, (std::vector<TExcludeList>{{XName, "M\x9ALLER"},
                                                     {XName, "M\x9ALLER"},
                                                     {XName, "\x8E\x99\x9A\x8E\x99\x9A"}}));
  EXPECT_EQ(cfg_.Brett, "GR\x9A\xE1" "E");
  EXPECT_EQ(cfg_.FOutput, "/tmp/M\xC3\xBCller.txt");
  EXPECT_FALSE(cfg_.RAM);
}

// A UTF-8 editor may begin the file with a byte-order mark; the first statement still counts,
// and a mark anywhere else is no mark.
TEST_F(ConfigTest, ByteOrderMarkAtTheStartIsSkipped) {
  ASSERT_TRUE(ReadScanner("\xEF\xBB\xBFRAM\r\nDATEIOUT out.txt\r\n"));
  EXPECT_TRUE(cfg_.RAM);
  EXPECT_EQ(cfg_.FOutput, "out.txt");
  ASSERT_TRUE(ReadTool("\xEF\xBB\xBF" "EXCLUDE NAME J\xC3\xB6rg\n\xEF\xBB\xBF" "EXCLUDE NAME X\n"));
  EXPECT_EQ(exclude_, (std::vector<TExcludeList>{{XName, "J\x99RG"}}));
}

TEST_F(ConfigTest, LocationOrder) {
  testkit::TempDir xp, prog, here;
  FaultPlatform os(os_);  // fails nothing; its current directory is `here`
  os.working_dir = here.path();
  EXPECT_EQ(LocateConfig(os, xp.path(), prog.path()), "NACHSPUR.CFG");
  here.Put("Nachspur.Cfg", "");
  EXPECT_EQ(LocateConfig(os, xp.path(), prog.path()), "Nachspur.Cfg");
  prog.Put("nachspur.cfg", "");
  EXPECT_EQ(LocateConfig(os, xp.path(), prog.path()), prog / "nachspur.cfg");
  std::filesystem::create_directory(xp / "NACHSPUR.CFG");  // a directory is no file
  EXPECT_EQ(LocateConfig(os, xp.path(), prog.path()), prog / "nachspur.cfg");
  std::filesystem::remove(xp / "NACHSPUR.CFG");
  xp.Put("NACHSPUR.CFG", "");
  EXPECT_EQ(LocateConfig(os, xp.path(), prog.path()), xp / "NACHSPUR.CFG");
}

TEST(ExcludeMatchesTest, SubstringsOfNameCodeAndAddress) {
  const TPerson hans = testkit::Person("HANS MEIERHOFER", {2, 2400, 5, 1}, MXP, "AB12");
  struct Case { std::vector<TExcludeList> list; bool match; };
  const Case kCases[] = {
      {{}, false},
      {{{XNone, ""}}, false},
      {{{XName, "MEIER"}}, true},
      {{{XName, "HOFER     "}}, true},   // the blank fill is part of the name
      {{{XName, "hofer"}}, false},
      {{{XName, "AB12"}}, false},       // a name entry looks at the name only
      {{{XRegNr, "B1"}}, true},
      {{{XRegNr, "AB12 "}}, false},     // the code is NUL-filled
      {{{XAdresse, "2:240"}}, true},    // the text form 2:2400/5.1 contains it
      {{{XAdresse, "2400/5.1"}}, true},
      {{{XAdresse, "2:2400/5.10"}}, false},
      {{{XName, ""}}, false},           // an empty text never matches
      {{{XName, "OTTO"}, {XRegNr, "12"}}, true},
      {{{XName, "OTTO"}, {XNone, ""}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.list));
    EXPECT_EQ(ExcludeMatches(c.list, hans), c.match);
  }
}

TEST(FakeMatchesTest, CodesOfTheSameMailProgram) {
  using namespace std::string_view_literals;
  const std::vector<TFakeList> list = {
      {MTerMail, Pattern("ABCDEFGHIJ")},
      {MFIPS32, Pattern("12*")},
      {MSQED32, Pattern("12?45")},
      {MNone, ""},
  };
  struct Case { std::uint8_t mailer; std::string_view code; bool match; };
  const Case kCases[] = {
      {MTerMail, "ABCDEFGHIJ\0"sv, true},
      {MTerMail, "ABCDEFGHI\0\0"sv, false},
      {MTerMail, "ABCDEFGHIJ "sv, false},  // blank-filled (imported) codes
      {MXP, "ABCDEFGHIJ\0"sv, false},     // another mail program
      {MFIPS32, "12\0"sv, true},          // the star takes a NUL of the fill
      {MFIPS32, "123\0"sv, true},
      {MFIPS32, "1234567890\0"sv, true},
      {MFIPS32, "13\0"sv, false},
      {MSQED32, "12345\0"sv, true},
      {MSQED32, "12A45\0"sv, true},
      {MSQED32, "123456\0"sv, false},
      {MNone, ""sv, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.code)) + " " + std::to_string(c.mailer));
    TPerson p = testkit::Person("X", {}, c.mailer, c.code);
    EXPECT_EQ(FakeMatches(list, p), c.match);
  }
  EXPECT_FALSE(FakeMatches({{MNone, ""}, {MTerMail, Pattern("ABCDEFGHIJ")}},
                           testkit::Person("X", {}, MTerMail, "ABCDEFGHIJ\0"sv)));
}

}  // namespace
}  // namespace nachspur
