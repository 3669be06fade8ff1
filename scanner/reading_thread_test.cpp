// The buffer's reading thread is the platform's: started on two processors for a buffer on a
// disk, several of them for a large buffer on more processors, and where the system has no
// thread to give, the scan splits the lines itself.
#include <random>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "scanner/scanner_test_fixture.h"

#include "testkit/recording_console.h"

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

// The reading thread starts before the report file is made: where that fails, the thread is
// stopped wherever it is, and the run ends with the error of the report file, as without it.
class ReadOnlyAutoexec : public MemoryPlatform {
 public:
  std::unique_ptr<nachspur::File> CreateNew(const std::string& path) override {
    if (path.starts_with("/xp/AUTOEXEC/")) throw RunError(5, "create " + path);
    return MemoryPlatform::CreateNew(path);
  }
};

TEST(ReadingThreadStartTest, AReportFileThatCannotBeMadeStopsTheReadingThread) {
  for (const unsigned processors : {1u, 2u}) {
    SCOPED_TRACE(processors);
    ReadOnlyAutoexec os;
    os.processors = processors;
    os.env = {{"XP", "/xp"}, {"NACHSPUR_HOME", "/prog"}};
    os.directories = {"/prog/", "/xp/AUTOEXEC/"};
    os.files[kCfg] = CrLf({"RAM", "MAILER"});
    os.files[kDb] = Database({Sender("Hans@1:2/3.4")});
    std::vector<std::string> lines;
    for (int k = 0; k < 3000; ++k) lines.push_back("ABS: Otto" + std::to_string(k) + "@1:2/3.5");
    os.files[kBuf] = CrLf(lines);
    RecordingConsole console;
    try {
      RunScanner(std::string(" ") + kBuf, os, console);
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), 5);
      EXPECT_TRUE(std::string(e.what()).starts_with("create /xp/AUTOEXEC/")) << e.what();
    }
    EXPECT_EQ(os.threads_started, processors - 1);
    EXPECT_EQ(os.files[kDb], Database({Sender("Hans@1:2/3.4")}));
  }
}

// A buffer of several megabytes, read by one thread, by a second one, or in chunks by three:
// the same findings, output file, messages and database.
TEST_F(ReadingThreadTest, ALargeBufferReadsTheSameInChunks) {
  std::mt19937 rng(17);
  std::vector<std::string> lines;
  static const char* kMailers[] = {"XP 3.2 R/A1", "XP 3.2 R/B7", "MM V1.0 #1234", "unknown"};
  for (int m = 0; m < 50000; ++m) {
    const unsigned who = rng() % 400;
    if (rng() % 30 == 0) lines.push_back(std::string("MAILER: ") + kMailers[rng() % 4]);
    lines.push_back("ABS: Name " + std::to_string(who) + "@2:" + std::to_string(who % 97) +
                    "/" + std::to_string(rng() % 3) + ".1");
    lines.push_back("BET: x");
    if (rng() % 4) lines.push_back(std::string("MAILER: ") + kMailers[(who + rng() % 8 / 7) % 4]);
    lines.push_back("");
    lines.push_back(std::string(rng() % 80, 'b'));
  }
  struct Case {
    const char* what;
    unsigned processors;
    bool refused;
    unsigned started;
  };
  const Case kCases[] = {
      {"one processor", 1, false, 0},
      {"two processors", 2, false, 1},
      {"four processors", 4, false, 3},
      {"four processors, no thread to be had", 4, true, 0},
  };
  std::vector<std::string> findings, body, messages;
  std::string db;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    StandardConfig();
    Db({Sender("Hans@2:5/1.1"), Sender("Name 3@2:3/0.1")});
    Buffer(lines);
    ASSERT_GT(File(kBuf).size(), std::size_t{4} << 20);  // several chunks
    for (const std::string& path : Autoexec()) os.files.erase(path);
    os.files.erase(kOut);
    os.processors = c.processors;
    os.threads_refused = c.refused;
    os.threads_started = 0;
    os.random_seed = 1;
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(os.threads_started, c.started);
    std::vector<std::string> autoexec;
    for (const std::string& path : Autoexec()) autoexec.push_back(File(path));
    if (c.processors == 1) {
      findings = Findings();
      body = Body();
      messages = autoexec;
      db = File(kDb);
      EXPECT_GT(findings.size(), 100u);
      continue;
    }
    EXPECT_EQ(Findings(), findings);
    EXPECT_EQ(Body(), body);
    EXPECT_EQ(autoexec, messages);
    EXPECT_EQ(File(kDb), db);
  }
}

}  // namespace
}  // namespace nachspur::scantest
