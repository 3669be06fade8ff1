// The buffer scan: which lines start a sender, which describe its mail program, and what
// any buffer, however odd, leaves behind.
#include <random>

#include <gtest/gtest.h>

#include "scanner/scanner_test_fixture.h"

namespace nachspur::scantest {
namespace {

using ScanTest = ScannerTest;

TEST_F(ScanTest, EmptyBuffer) {
  StandardConfig();
  Buffer({});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Findings(), std::vector<std::string>{"- 0 Nachricht(en) bearbeitet"});
  EXPECT_EQ(File(kDb), Database({}));
}

TEST_F(ScanTest, OnlyCapitalAbsAtTheLineStartIsASender) {
  StandardConfig();
  Buffer({" ABS: A@1:2/3.4", "abs: B@1:2/3.4", "Abs: C@1:2/3.4", "ABS:D@1:2/3.4",
          "ABS: no address", "ABS: E@1:2/3"});
  EXPECT_EQ(Scan(), 0);
  // Every ABS: line counts, recognised or not.
  EXPECT_EQ(Findings(), std::vector<std::string>{"- 3 Nachricht(en) bearbeitet"});
  EXPECT_EQ(File(kDb), Database({Sender("D@1:2/3.4")}));
}

TEST_F(ScanTest, MailerLinesDescribeTheSenderSeenLast) {
  StandardConfig();
  Buffer({"MAILER: XP 1 R/ORPHAN",  // before any sender: nobody to apply it to
          "ABS: A@1:2/3.4", "EMP: /X", "", "body text",
          "MAILER: MM V1.0 #1234",   // belongs to the next message but is applied to A
          "ABS: B@1:2/3.5",
          "ABS: C@1:2/3.6", "MAILER: FIPS/32 V1.0[ABCDEFG]", "MAILER: MM V1.0 #WXYZ",
          "ABS: D@1:2/3.7", "MAILER: XP 1 R/AB", "MAILER: unknown"});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(File(kDb), Database({Sender("A@1:2/3.4", MMM, "1234"), Sender("B@1:2/3.5"),
                                 Sender("C@1:2/3.6", MMM, "WXYZEFG"), Sender("D@1:2/3.7", MNone, "AB")}));
}

TEST_F(ScanTest, BodyLineStartingWithAbsStartsASender) {
  StandardConfig();
  Buffer({"ABS: A@1:2/3.4", "MAILER: XP 1 R/AB", "", "ABS: quoted@1:2/3.9 in a body", "more"});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Findings(), std::vector<std::string>{"- 2 Nachricht(en) bearbeitet"});
  EXPECT_EQ(File(kDb), Database({Sender("A@1:2/3.4", MXP, "AB")}));
}

// A buffer whose length is a multiple of the reader's block and that ends with CR LF: the
// call after its last line delivers nothing, and that must not count or register again.
TEST_F(ScanTest, LastLineOfWholeBlocksIsExaminedOnce) {
  StandardConfig();
  const std::string last = "ABS: Last@1:2/3.4\r\n";
  std::string filler = "X-FILL: ";
  filler.resize(32768 - last.size() - 2, 'x');
  os.files[kBuf] = filler + "\r\n" + last;
  ASSERT_EQ(os.files[kBuf].size(), 32768u);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Findings(), std::vector<std::string>{"- 1 Nachricht(en) bearbeitet"});
  EXPECT_EQ(File(kDb), Database({Sender("Last@1:2/3.4")}));
}

TEST_F(ScanTest, OddBuffersEndCleanly) {
  std::mt19937 rng(7);
  std::string garbage(200000, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  std::string long_lines = "ABS: " + std::string(100000, 'L') + "@1:2/3.4\r\nMAILER: " +
                           std::string(70000, '*') + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int messages;
  };
  const Case kCases[] = {
      {"binary garbage", garbage, -1},
      {"NUL bytes", std::string(100000, '\0'), 0},
      {"no CR LF", "ABS: A@1:2/3.4\nMAILER: XP 1 R/AB\nABS: B@1:2/3.5", 1},
      {"lone CR", "ABS: A@1:2/3.4\rABS: B@1:2/3.5\r\n", 1},
      {"lines of any length", long_lines, 1},
      {"NUL inside a sender", std::string("ABS: A\0B@1:2/3.4\r\n", 18), 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    StandardConfig();
    os.files.erase(kDb);
    os.files[kBuf] = c.bytes;
    EXPECT_EQ(Scan(), 0);
    ASSERT_FALSE(Findings().empty());
    if (c.messages >= 0) {
      EXPECT_EQ(Findings().back(), "- " + std::to_string(c.messages) + " Nachricht(en) bearbeitet");
    }
    EXPECT_EQ(File(kDb).size() % kPersonSize, 0u);
    EXPECT_EQ(Autoexec(), std::vector<std::string>{});
  }
}

// A buffer without a single CR is hinted at after its scan, read by this thread or by a
// second one, and whether its CR lies in the first block or a later one.
TEST_F(ScanTest, BufferWithoutCrIsHintedAfterItsScan) {
  const std::string hint =
      std::string("nachspur: ") + kBuf + ": keine CR-LF-Zeilenenden, ZConnect-Puffer enden mit CR LF";
  const std::string lf_lines = "ABS: A@1:2/3.4\nMAILER: XP 1 R/AB\n" + std::string(100000, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> hints;
  };
  const Case kCases[] = {
      {"LF line ends over several blocks", lf_lines, {hint}},
      {"a CR in the third block", lf_lines + "\r", {}},
      {"CR LF", CrLf({"ABS: A@1:2/3.4"}), {}},
      {"empty", "", {}},
  };
  for (const unsigned processors : {1u, 2u}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(processors) + " processors");
      StandardConfig();
      os.processors = processors;
      os.files[kBuf] = c.bytes;
      console.hints.clear();
      const unsigned threads = os.threads_started;
      EXPECT_EQ(Scan(), 0);
      EXPECT_EQ(os.threads_started - threads, processors - 1);  // the reading thread
      EXPECT_EQ(console.hints, c.hints);
    }
  }
}

TEST_F(ScanTest, SenderNameCutAndAddressMustBeWhole) {
  StandardConfig();
  Buffer({"ABS: A Very Long Name Indeed Beyond Twenty@1:2/3.4", "ABS: X@1:2/3.4 (remark)",
          "ABS: Y@$10:2/3.4"});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(File(kDb), Database({Sender("A Very Long Name Ind@1:2/3.4"), Sender("Y@16:2/3.4")}));
}

}  // namespace
}  // namespace nachspur::scantest
