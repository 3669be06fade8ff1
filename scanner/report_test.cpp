// The report body, the output file and the ZConnect message.
#include "scanner/report.h"

#include <gtest/gtest.h>

#include "persondata/config.h"
#include "scanner/scanner_fixture.h"
#include "support/text.h"

namespace nachspur::scantest {
namespace {

using ReportTest = ScannerTest;

std::string Header(const std::string& board, const std::string& subject) {
  return "EMP: /" + board + "\r\nBET: " + subject +
         "\r\nABS: Nachspur@0:0/0.0\r\nEDA: 19970305000000W+0\r\n";
}

// Header lines 5 to 8 after the MID's six random characters.
const char kHeaderTail[] =
    "\r\nROT:\r\nMAILER: Nachspur V2.1\r\nAntwort-An: Nachspur-Betreuer@0:0/0.1\r\nLEN:";

class ReportFilesTest : public ScannerTest {
 protected:
  ScannerConfig cfg;
  ReportFilesTest() { cfg.Brett = "\xAFStatistik"; }
  // Writes `lines` into a fresh body and finishes it.
  ReportFiles& Report(const std::vector<std::string>& lines) {
    report = std::make_unique<ReportFiles>(os);
    report->Create("/xp/");
    for (const std::string& l : lines) report->WriteLine(l);
    report->Finish(cfg, kSubjectScan);
    return *report;
  }
  std::unique_ptr<ReportFiles> report;
};

TEST_F(ReportFilesTest, MessageHoldsTheHeaderAndTheBody) {
  cfg.Mail = true;
  ReportFiles& r = Report({"12345678"});  // 10 bytes with the line end
  const std::string msg = File(r.message_path());
  const std::string head = Header("\xAFStatistik", "Faker gefunden?") + "MID: 0:0/0 ";
  ASSERT_EQ(msg.substr(0, head.size()), head);
  const std::string mid = msg.substr(head.size(), 6);
  EXPECT_EQ(mid.find_first_not_of("123456789ABCDEF"), std::string::npos) << mid;
  EXPECT_EQ(msg.substr(head.size() + 6), std::string(kHeaderTail) + "10\r\n\r\n12345678\r\n");
  EXPECT_EQ(r.message_path().substr(0, 13), "/xp/AUTOEXEC/");
  EXPECT_EQ(r.message_path().substr(21), ".ZER");
  EXPECT_EQ(Autoexec(), std::vector<std::string>{r.message_path()});  // body and temp gone
}

TEST_F(ReportFilesTest, BodyUnderTenBytesIsNoMessage) {
  cfg.Mail = true;
  Report({"1234567"});
  EXPECT_EQ(Autoexec(), std::vector<std::string>{});
  EXPECT_EQ(report->message_path(), "");
}

TEST_F(ReportFilesTest, OutputFileIsReplacedOrAppended) {
  cfg.FOutput = kOut;
  os.files[kOut] = "old\r\n";
  Report({});
  EXPECT_EQ(File(kOut), "");  // replaced even by an empty body
  Report({"one"});
  cfg.FAppend = true;
  Report({"two"});
  Report({});
  EXPECT_EQ(File(kOut), "one\r\ntwo\r\n");
  EXPECT_EQ(Autoexec(), std::vector<std::string>{});
}

TEST_F(ReportFilesTest, LowerCaseDirectoryGetsLowerCaseNames) {
  os.directories.clear();
  os.directories.insert("/xp/autoexec/");
  cfg.Mail = true;
  ReportFiles& r = Report({"a finding of some length"});
  EXPECT_EQ(r.message_path().substr(0, 13), "/xp/autoexec/");
  const std::string name = r.message_path().substr(13);
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxy"), 8u);
  EXPECT_EQ(name.substr(8), ".zer");
}

TEST_F(ReportFilesTest, LongBoardKeepsTheHeaderWhole) {
  cfg.Mail = true;
  cfg.Brett = std::string(100, 'B');
  ReportFiles& r = Report({"a finding of some length"});
  const std::string msg = File(r.message_path());
  EXPECT_EQ(msg.substr(0, 108), "EMP: /" + std::string(100, 'B') + "\r\n");
  EXPECT_NE(msg.find("\r\nLEN:26\r\n\r\na finding of some length\r\n"), std::string::npos);
  EXPECT_GT(msg.find("LEN:"), 255u);
}

TEST_F(ReportFilesTest, TakenNamesAreDrawnAgain) {
  SeedRandom(42);
  const std::string first = UNIQUENAME();
  os.files["/xp/AUTOEXEC/" + first + ".ZE2"] = "someone else's";
  SeedRandom(42);
  ReportFiles r(os);
  r.Create("/xp/");
  EXPECT_NE(r.body_path(), "/xp/AUTOEXEC/" + first + ".ZE2");
  EXPECT_EQ(File("/xp/AUTOEXEC/" + first + ".ZE2"), "someone else's");
}

TEST_F(ReportTest, ScannerMessageAndOutputFile) {
  Config({"MAILER", "ADRESSE", "RAM", "NACHRICHT", "BRETT Fakes", std::string("DATEIOUT ") + kOut});
  Db({P("Hans@1:2/3.4")});
  Buffer({"ABS: Otto@1:2/3.4"});
  EXPECT_EQ(Scan(), 0);
  const std::string body = "*Gleiche Adresse:* HANS & OTTO (1:2/3.4)\r\n\r\n";
  EXPECT_EQ(File(kOut), body);
  ASSERT_EQ(Autoexec().size(), 1u);
  const std::string msg = File(Autoexec()[0]);
  EXPECT_EQ(msg.substr(0, Header("FAKES", "Faker gefunden?").size()),
            Header("FAKES", "Faker gefunden?"));
  EXPECT_EQ(msg.substr(msg.size() - body.size() - 10), "LEN:44\r\n\r\n" + body);
}

TEST_F(ReportTest, NothingFoundWritesNoMessage) {
  Config({"MAILER", "ADRESSE", "RAM", "NACHRICHT"});
  Buffer({"ABS: Otto@1:2/3.4"});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Autoexec(), std::vector<std::string>{});
}

TEST_F(ReportTest, MissingAutoexecIsARunTimeError) {
  StandardConfig();
  os.directories.erase("/xp/AUTOEXEC/");
  Db({P("Hans@1:2/3.4")});
  const std::string before = File(kDb);
  Buffer({"ABS: Otto@1:2/3.4"});
  EXPECT_EQ(Scan(), 3);
  const auto& l = console.lines;
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[l.size() - 3], "");
  EXPECT_EQ(l[l.size() - 2], "Fehlerklartext: Pfad nicht gefunden");
  EXPECT_TRUE(l.back().starts_with("Runtime error 3 at ")) << l.back();
  EXPECT_EQ(File(kDb), before);
}

// A directory the user may not write into (a test cannot make one when it runs as root).
class ReadOnlyAutoexec : public MemoryPlatform {
 public:
  std::unique_ptr<nachspur::File> CreateNew(const std::string& path) override {
    if (path.starts_with("/xp/AUTOEXEC/")) throw RunError(5, "create " + path);
    return MemoryPlatform::CreateNew(path);
  }
};

TEST(ReadOnlyAutoexecTest, IsARunTimeErrorAndLosesNothing) {
  ReadOnlyAutoexec os;
  os.env = {{"XP", "/xp"}, {"NACHSPUR_HOME", "/prog"}};
  os.directories = {"/prog/", "/xp/AUTOEXEC/"};
  os.files[kCfg] = CrLf({"RAM", "MAILER"});
  os.files[kDb] = Database({P("Hans@1:2/3.4")});
  os.files[kBuf] = CrLf({"ABS: Otto@1:2/3.5"});
  RecordingConsole console;
  try {
    RunScanner(std::string(" ") + kBuf, os, console);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_TRUE(std::string(e.what()).starts_with("create /xp/AUTOEXEC/")) << e.what();
  }
  EXPECT_EQ(os.files[kDb], Database({P("Hans@1:2/3.4")}));
}

}  // namespace
}  // namespace nachspur::scantest
