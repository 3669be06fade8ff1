// MUSTER statements through the whole scanner: a point's buffer of native point-software
// lines, lines converted by a gateway and lines of the built-in programs; which sender gets
// which program and code, and what is reported about them.
#include <gtest/gtest.h>

#include "scanner/scanner_test_fixture.h"

namespace nachspur::scantest {
namespace {

using Lines = std::vector<std::string>;

class MusterTest : public ScannerTest {
 protected:
  // Every run starts from an empty database.
  void ScanWith(const Lines& extra) {
    StandardConfig(extra);
    Db({});
    Buffer(kBuffer);
    ASSERT_EQ(Scan(), 0);
  }

  const Lines kBuffer = {
      "ABS: Anna Alt@2:240/1.1", "MAILER: Punktsoftware v3.12d R/C435", "", "Text",
      "ABS: Bert Berg@2:240/2.1", "MAILER: Punktsoftware v3.12d.kh10 R/C435", "", "Text",
      "ABS: Carl Cron@2:240/3.1", "MAILER: PS2 v3.31.007 Beta W32 R/A1234", "", "Text",
      "ABS: Dora Dorn@2:240/4.1", "MAILER: XP v3.2 beta R/A1234 / Fido-Gate", "", "Text",
      "ABS: Egon Eck@2:240/5.1", "MAILER: Punktsoftware v3.2 beta", "", "Text",
      "ABS: Fritz Fink@2:240/6.1", "MAILER: MM V2", "", "Text",
      "ABS: Gabi Gold@2:240/7.1", "MAILER: MM V1.0 #1234", "", "Text",
      "ABS: Hans Hahn@2:240/8.1", "MAILER: XP 3.1 R/123456789 #9876", "", "Text",
  };
  const Lines kMuster = {"MUSTER 1 Punktsoftware * R/*", "muster 1 PS2 * R/*",
                         "MUSTER 7 MM*", "MUSTER 7 XP *"};
};

std::string Shared(const std::string& who, const std::string& code) {
  return "Reg.Nr.mehrfach: " + who + " XP (" + code + '\0' + ")";
}

// The same buffer under three configurations, one after the other in one process: what each
// sender is recorded with follows that run's MUSTER lines alone.
TEST_F(MusterTest, SendersGetTheProgramsTheConfigurationTeaches) {
  const TPerson kDora = Sender("Dora Dorn@2:240/4.1", MXP, "A1234");  // row 1, via the gateway
  const TPerson kEgon = Sender("Egon Eck@2:240/5.1");
  const TPerson kFritz = Sender("Fritz Fink@2:240/6.1");  // MM* has no "#" to cut at
  const TPerson kGabi = Sender("Gabi Gold@2:240/7.1", MMM, "1234");
  const TPerson kHans = Sender("Hans Hahn@2:240/8.1");    // row 1 rejects; XP * is not tried
  const std::vector<TPerson> kTaught = {
      Sender("Anna Alt@2:240/1.1", MXP, "C435"), Sender("Bert Berg@2:240/2.1", MXP, "C435"),
      Sender("Carl Cron@2:240/3.1", MXP, "A1234"), kDora, kEgon, kFritz, kGabi, kHans};
  const std::string kFakeAnna = "Bekannte FAKE-Reg : ANNA ALT@2:240/1.1  XP (" + Code11("C435") + ")";
  struct Case {
    Lines extra;
    Lines findings;
    std::vector<TPerson> db;
  };
  const Case kCases[] = {
      {kMuster,
       {Shared("BERT BERG@2:240/2.1", "C435"), Shared("DORA DORN@2:240/4.1", "A1234"),
        "- 8 Nachricht(en) bearbeitet"},
       kTaught},
      {[&] {
         Lines l = kMuster;
         l.push_back("FAKE 1 C435");
         return l;
       }(),
       {kFakeAnna, Shared("BERT BERG@2:240/2.1", "C435") + " / Bekannte FAKE-Reg.!",
        Shared("DORA DORN@2:240/4.1", "A1234"), "- 8 Nachricht(en) bearbeitet"},
       kTaught},
      // Without MUSTER lines the native lines are unknown, as they always were.
      {{"FAKE 1 C435"},
       {"- 8 Nachricht(en) bearbeitet"},
       {Sender("Anna Alt@2:240/1.1"), Sender("Bert Berg@2:240/2.1"),
        Sender("Carl Cron@2:240/3.1"), kDora, kEgon, kFritz, kGabi, kHans}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    ScanWith(c.extra);
    EXPECT_EQ(Findings(), c.findings);
    EXPECT_EQ(File(kDb), Database(c.db));
  }
}

// A buffer read by a thread of its own is recognised with the same patterns.
TEST_F(MusterTest, TheReadingThreadUsesTheRunsPatterns) {
  os.processors = 2;
  ScanWith(kMuster);
  EXPECT_EQ(Findings().front(), Shared("BERT BERG@2:240/2.1", "C435"));
}

}  // namespace
}  // namespace nachspur::scantest
