// The statistics over the cached database, in RAM and in XMS mode.
#include <gtest/gtest.h>

#include "scanner/scanner_test_fixture.h"

namespace nachspur::scantest {
namespace {

using Lines = std::vector<std::string>;

// Writes small databases, runs STAT on them and compares the findings, the report body and the
// autoexec entries with expected lines. The parameter is a configuration line, "RAM" or "XMS", so
// each TEST_P case must give the same result with both caches. A test calls Setup or Config first
// and then Stat, which stores the persons, runs the program and returns the findings; Body, File
// and Autoexec then show what that run left. The last test uses the plain fixture, because it
// needs a configuration with neither cache.
class StatistikTest : public ScannerTest, public ::testing::WithParamInterface<const char*> {
 protected:
  StatistikTest() {
    os.free_memory = 8000000;
    os.second_level_kb = 20000;
  }
  // `extra` goes behind the fixed lines, which switch on both checks and name the output file.
  void Setup(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines{"MAILER", "ADRESSE", "NACHRICHT", GetParam(),
                                   std::string("DATEIOUT ") + kOut};
    lines.insert(lines.end(), extra.begin(), extra.end());
    Config(lines);
  }
  // Runs STAT on `persons`; the database must come out unchanged.
  Lines Stat(const std::vector<TPerson>& persons) {
    Db(persons);
    // Taken after Db has written the file and before the run, so any byte STAT changes shows up.
    const std::string before = File(kDb);
    EXPECT_EQ(Run(" STAT"), 0);
    EXPECT_EQ(File(kDb), before);
    return Findings();
  }
};

// kA and kA2 are equal on purpose: the same sender stored twice.
const TPerson kA = Sender("Anna@1:1/1.1");
const TPerson kA2 = Sender("Anna@1:1/1.1");
const TPerson kB = Sender("Bert@1:1/1.1");
const TPerson kC = Sender("Carl@1:1/1.1");

TEST_P(StatistikTest, NothingToList) {
  Setup();
  // The third database shows that two records with the same name and address are no finding.
  const std::vector<std::vector<TPerson>> kDbs = {
      {}, {kA}, {kA, kA2},
      {Sender("A@1:1/1.1", MXP, "X"), Sender("B@1:1/1.2", MMM, "X")},          // other mail program
      {Sender("A@1:1/1.1", MXP, "X"), Sender("B@1:1/1.2", MXP, "X         ")},  // NUL against blank fill
      {Sender("A@1:1/1.1", MNone, "X"), Sender("B@1:1/1.2", MNone, "X")},       // no mail program
  };
  for (const auto& persons : kDbs) {
    EXPECT_EQ(Stat(persons), Lines{});
    EXPECT_EQ(File(kOut), "");
    EXPECT_EQ(Autoexec(), Lines{});
  }
}

TEST_P(StatistikTest, SameAddressLines) {
  Setup();
  // The equal ANNA records do not pair with each other, but each heads its own line with CARL. A
  // partner already listed can thus be listed again under another head.
  EXPECT_EQ(Stat({kA, kA2, kC}), (Lines{"Gleiche Adresse: ANNA & CARL (1:1/1.1)",
                                        "Gleiche Adresse: ANNA & CARL (1:1/1.1)"}));
  // Later partners go in front.
  EXPECT_EQ(Stat({kA, kB, kC}), Lines{"Gleiche Adresse: CARL & ANNA & BERT (1:1/1.1)"});
  EXPECT_EQ(Body(), Lines{"*Gleiche Adresse:* CARL & ANNA & BERT (1:1/1.1)"});
}

TEST_P(StatistikTest, CodeGroups) {
  Setup();
  const TPerson a = Sender("A@1:1/1.1", MXP, "X1"), b = Sender("B@1:1/1.2", MXP, "X1"),
                c = Sender("C@1:1/1.3", MXP, "X1");
  // One group only: B and C, once listed under A, do not head groups of their own.
  EXPECT_EQ(Stat({a, b, c}),
            (Lines{"", "XP mit Nr. X1", "   A                   1:1/1.1",
                   "   B                   1:1/1.2", "   C                   1:1/1.3"}));
  EXPECT_EQ(Body(), (Lines{"", "*XP mit Nr. X1*", "   A                   1:1/1.1",
                           "   B                   1:1/1.2", "   C                   1:1/1.3"}));
  // A and B share an address: two groups, each with C.
  const TPerson b1 = Sender("B@1:1/1.1", MXP, "X1");
  // B is already a partner in the address line and still heads a code group, so a mark from one
  // check does not count in the other.
  EXPECT_EQ(Stat({a, b1, c}),
            (Lines{"Gleiche Adresse: A & B (1:1/1.1)",
                   "", "XP mit Nr. X1",
                   "   A                   1:1/1.1",
                   "   C                   1:1/1.3",
                   "", "XP mit Nr. X1",
                   "   B                   1:1/1.1",
                   "   C                   1:1/1.3"}));
}

TEST_P(StatistikTest, KnownFakeOnTheHeadLine) {
  // The pattern 12* covers both 1299 and 1234 below.
  Setup({"FAKE 7 12*"});
  EXPECT_EQ(Stat({Sender("Solo@1:1/1.9", MMM, "1299")}), Lines{});  // a fake used once: not listed
  EXPECT_EQ(Stat({Sender("A@1:1/1.1", MMM, "1234"), Sender("B@1:1/1.2", MMM, "1234")}),
            (Lines{"", "MM mit Nr. 1234 / Bekannte FAKE-Reg.!", "   A                   1:1/1.1",
                   "   B                   1:1/1.2"}));
  // Element 0 is the blank line in front of the head line.
  EXPECT_EQ(Body()[1], "*MM mit Nr. 1234 / Bekannte FAKE-Reg.!*");
  ASSERT_EQ(Autoexec().size(), 1u);
  EXPECT_NE(File(Autoexec()[0]).find("BET: Fakerkomplettliste\r\n"), std::string::npos);
}

// A mark carried in from the file (the other programs keep Status as it is) must not hide
// a record: only the marks of this run count.
TEST_P(StatistikTest, MarksFromTheFileDoNotCount) {
  Setup();
  TPerson a = Sender("A@1:1/1.1", MXP, "X1");
  // Stat also compares the file afterwards, so these values must still be 1 after the run.
  a.Status = 1;
  TPerson b = Sender("B@1:1/1.1");
  b.Status = 1;
  // A heads both findings and B joins the first, although both came in with Status 1.
  EXPECT_EQ(Stat({a, b, Sender("C@1:1/1.2", MXP, "X1")}),
            (Lines{"Gleiche Adresse: A & B (1:1/1.1)", "", "XP mit Nr. X1",
                   "   A                   1:1/1.1", "   C                   1:1/1.2"}));
}

TEST_P(StatistikTest, ChecksSwitchedOff) {
  // Without MAILER and ADRESSE nothing is looked for, though these persons hold a shared address
  // and a shared code.
  Config({"NACHRICHT", GetParam()});
  EXPECT_EQ(Stat({kA, kB, Sender("X@1:1/1.1", MXP, "1"), Sender("Y@1:1/1.2", MXP, "1")}), Lines{});
  EXPECT_EQ(Autoexec(), Lines{});
}

TEST_P(StatistikTest, LongSameAddressLineLosesItsEnd) {
  Setup();
  std::vector<TPerson> persons;
  // The full text would be 267 characters: 170 for the names, 87 for 29 separators and 10 for the
  // address with its blank. Cutting to 255 takes the address and two letters of NAME1, which
  // stands last because later names go in front.
  for (int k = 0; k < 30; ++k) persons.push_back(Sender("Name" + std::to_string(k) + "@1:1/1.1"));
  const Lines out = Stat(persons);
  ASSERT_EQ(out.size(), 1u);
  // 17 is the length of "Gleiche Adresse: "; the limit of 255 applies to the text behind it.
  EXPECT_LE(out[0].size(), 17u + 255u);
  EXPECT_TRUE(out[0].starts_with("Gleiche Adresse: NAME29 & NAME28 & ")) << out[0];
  EXPECT_EQ(out[0].find("(1:1/1.1)"), std::string::npos);  // the address went first
  // A body line holds at most 255 characters.
  EXPECT_EQ(Body()[0], ("*Gleiche Adresse:* " + out[0].substr(17)).substr(0, 255));
}

INSTANTIATE_TEST_SUITE_P(Caches, StatistikTest, ::testing::Values("RAM", "XMS"),
                         [](const auto& info) { return std::string(info.param); });

// kA and kB share an address and would be a finding, so the empty result comes from the missing
// cache alone. The run still returns 0.
TEST_F(ScannerTest, StatistikNeedsACache) {
  Config({"MAILER", "ADRESSE", "NACHRICHT", std::string("DATEIOUT ") + kOut});
  os.files[kOut] = "old";
  Db({kA, kB});
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_EQ(console.lines.back(),
            "- Statistik leider nur bei gepufferter Datenbank (RAM/XMS) m\x94glich!");
  EXPECT_EQ(Autoexec(), Lines{});
  // The earlier output file keeps its content: the refusal comes before anything is written to it.
  EXPECT_EQ(File(kOut), "old");
}

}  // namespace
}  // namespace nachspur::scantest
