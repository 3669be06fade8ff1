// The buffer's reading thread is the platform's: started on two processors for a buffer on a
// disk, and where the system has no thread to give, the scan splits the lines itself.
#include <gtest/gtest.h>

#include "scanner/scanner_test_fixture.h"

namespace nachspur::scantest {
namespace {

using ReadingThreadTest = ScannerTest;

TEST_F(ReadingThreadTest, TheScanReadsTheSameWithAThreadOrWithout) {
  struct Case {
    const char* what;
    unsigned processors;
    bool refused;
    unsigned started;
  };
  const Case kCases[] = {
      {"one processor", 1, false, 0},
      {"two processors", 2, false, 1},
      {"two processors, no thread to be had", 2, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    StandardConfig();
    Db({Sender("Hans@1:2/3.4")});
    Buffer({"ABS: Otto@1:2/3.4", "MAILER: XP 1 R/AB", "", "ABS: Karl@5:6/7.8"});
    os.files.erase(kOut);
    os.processors = c.processors;
    os.threads_refused = c.refused;
    os.threads_started = 0;
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(os.threads_started, c.started);
    EXPECT_EQ(Findings(), (std::vector<std::string>{"Gleiche Adresse: HANS & OTTO (1:2/3.4)",
                                                    "- 2 Nachricht(en) bearbeitet"}));
    EXPECT_EQ(File(kDb), Database({Sender("Hans@1:2/3.4"), Sender("Otto@1:2/3.4", MXP, "AB"),
                                   Sender("Karl@5:6/7.8")}));
  }
}

}  // namespace
}  // namespace nachspur::scantest
