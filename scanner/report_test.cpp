// The report body, the output file and the ZConnect message.
#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "base/text.h"

#include "platform/platform_wrapper.h"

#include "persondata/config.h"

#include "scanner/delivery.h"
#include "scanner/scanner_test_fixture.h"

#include "testkit/fault_sweep.h"
#include "testkit/recording_console.h"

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
  // Writes `lines` into a fresh body and delivers it; the path of the message.
  const std::string& Report(const std::vector<std::string>& lines) {
    ReportBody body(os);
    body.Create("/xp/");
    for (const std::string& l : lines) body.WriteLine(l);
    message_path = Deliver(body, cfg, kSubjectScan, console);
    return message_path;
  }
  std::string message_path;
};

TEST_F(ReportFilesTest, MessageHoldsTheHeaderAndTheBody) {
  cfg.Mail = true;
  const std::string& path = Report({"12345678"});  // 10 bytes with the line end
  const std::string msg = File(path);
  const std::string head = Header("\xAFStatistik", "Faker gefunden?") + "MID: 0:0/0 ";
  ASSERT_EQ(msg.substr(0, head.size()), head);
  const std::string mid = msg.substr(head.size(), 6);
  EXPECT_EQ(mid.find_first_not_of("123456789ABCDEF"), std::string::npos) << mid;
  EXPECT_EQ(msg.substr(head.size() + 6), std::string(kHeaderTail) + "10\r\n\r\n12345678\r\n");
  EXPECT_EQ(path.substr(0, 13), "/xp/AUTOEXEC/");
  EXPECT_EQ(path.substr(21), ".ZER");
  EXPECT_EQ(Autoexec(), std::vector<std::string>{path});  // body and temp gone
}

TEST_F(ReportFilesTest, BodyUnderTenBytesIsNoMessage) {
  cfg.Mail = true;
  Report({"1234567"});
  EXPECT_EQ(Autoexec(), std::vector<std::string>{});
  EXPECT_EQ(message_path, "");
}

TEST_F(ReportFilesTest, OutputFileIsReplacedOrAppended) {
  cfg.FOutput = kOut;
  os.files[kOut] = "old\r\n";
  // An empty body, while cfg does not ask for appending: the old text has to go, or it would stand
  // there as this run's findings.
  Report({});
  EXPECT_EQ(File(kOut), "");  // replaced even by an empty body
  Report({"one"});
  // From here Finish appends: "two" goes behind "one", and the empty body after it adds nothing
  // and, unlike the first one, removes nothing.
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
  const std::string& path = Report({"a finding of some length"});
  EXPECT_EQ(path.substr(0, 13), "/xp/autoexec/");
  const std::string name = path.substr(13);
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxy"), 8u);
  EXPECT_EQ(name.substr(8), ".zer");
}

TEST_F(ReportFilesTest, LongBoardKeepsTheHeaderWhole) {
  cfg.Mail = true;
  cfg.Brett = std::string(100, 'B');
  const std::string msg = File(Report({"a finding of some length"}));
  EXPECT_EQ(msg.substr(0, 108), "EMP: /" + std::string(100, 'B') + "\r\n");
  EXPECT_NE(msg.find("\r\nLEN:26\r\n\r\na finding of some length\r\n"), std::string::npos);
  EXPECT_GT(msg.find("LEN:"), 255u);
}

TEST_F(ReportFilesTest, TakenNamesAreDrawnAgain) {
  RandomSource same(os.random_seed);  // the seed the next report gets
  const std::string first = UNIQUENAME(same);
  const std::string second = UNIQUENAME(same);
  os.files["/xp/AUTOEXEC/" + first + ".ZE2"] = "someone else's";
  ReportBody r(os);
  r.Create("/xp/");
  EXPECT_EQ(r.body_path(), "/xp/AUTOEXEC/" + second + ".ZE2");
  EXPECT_EQ(File("/xp/AUTOEXEC/" + first + ".ZE2"), "someone else's");
}

TEST_F(ReportTest, ScannerMessageAndOutputFile) {
  Config({"MAILER", "ADRESSE", "RAM", "NACHRICHT", "BRETT Fakes", std::string("DATEIOUT ") + kOut});
  Db({Sender("Hans@1:2/3.4")});
  Buffer({"ABS: Otto@1:2/3.4"});
  EXPECT_EQ(Scan(), 0);
  // The first line is 40 characters and CR LF, the empty line another 2, which gives the 44 bytes
  // that LEN states below.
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
  Db({Sender("Hans@1:2/3.4")});
  // Kept to show that the run ends before Otto is stored: a person stored without a body for his
  // finding would be known to the next run and pass without a report.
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
  os.files[kDb] = Database({Sender("Hans@1:2/3.4")});
  os.files[kBuf] = CrLf({"ABS: Otto@1:2/3.5"});
  RecordingConsole console;
  try {
    RunScanner(std::string(" ") + kBuf, os, console);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_TRUE(std::string(e.what()).starts_with("create /xp/AUTOEXEC/")) << e.what();
  }
  EXPECT_EQ(os.files[kDb], Database({Sender("Hans@1:2/3.4")}));
}

// Bodies that interrupted runs left in the AUTOEXEC directory.
class LeftOverTest : public ScannerTest {
 protected:
  // The literal is split after \x81 because the b and e that follow are hexadecimal digits and
  // would be read as part of the escape.
  static constexpr char kTaken[] = "- Befunde eines abgebrochenen Laufs \x81" "bernommen";
  static constexpr char kFinding[] = "*Gleiche Adresse:* HANS & OTTO (1:2/3.4)\r\n\r\n";

  // Otto shares the address of Hans, so a scan with address checks has kFinding as its own finding
  // until Otto is stored.
  LeftOverTest() {
    Db({Sender("Hans@1:2/3.4")});
    Buffer({"ABS: Otto@1:2/3.4"});
  }
  void LeftOver(const std::string& path, const std::string& bytes, std::int64_t mtime = 1) {
    os.files[path] = bytes;
    os.mtimes[path] = mtime;
  }
  long Said(const std::string& line) const {
    return std::count(console.lines.begin(), console.lines.end(), line);
  }
  // The body of the one message in `dir`: what follows the header's empty line.
  std::string MessageBody(const std::string& dir) const {
    std::string msg;
    for (const auto& [path, bytes] : os.files) {
      if (path.starts_with(dir) && (path.ends_with(".ZER") || path.ends_with(".zer"))) {
        EXPECT_TRUE(msg.empty()) << "two messages";
        msg = bytes;
      }
    }
    const std::size_t len = msg.find("\r\nLEN:");
    const std::size_t body = msg.find("\r\n\r\n", len);
    if (len == std::string::npos || body == std::string::npos) return "(no message)";
    // The text before the number is 6 characters long, and stoul stops at the CR after the digits.
    // The body starts 4 characters behind the CR that ends the LEN line, so the rest of the
    // message has to be exactly as long as LEN says.
    EXPECT_EQ(std::stoul(msg.substr(len + 6)), msg.size() - body - 4) << "LEN: is wrong";
    return msg.substr(body + 4);
  }
};

// Only the directory's case and eight letters A to Y make a left-over; the oldest comes
// first (by time, then by name), and a last line left without its end gets one.
TEST_F(LeftOverTest, TakenOldestFirstInTheDirectorysCase) {
  struct Case {
    std::string dir, ext, other_ext;
    char a;
  };
  for (const Case& c : {Case{"/xp/AUTOEXEC/", ".ZE2", ".ze2", 'A'},
                        Case{"/xp/autoexec/", ".ze2", ".ZE2", 'a'}}) {
    SCOPED_TRACE(c.dir);
    os.files.erase(kOut);
    os.directories = {"/prog/", "/work/", c.dir};
    for (auto it = os.files.begin(); it != os.files.end();) {
      it = it->first.starts_with("/xp/") ? os.files.erase(it) : std::next(it);
    }
    // The first pass stored Otto; without this reset he would be known in the second pass and
    // kFinding would be missing.
    Db({Sender("Hans@1:2/3.4")});
    Config({"ADRESSE", "RAM", "NACHRICHT", std::string("DATEIOUT ") + kOut});
    // Shifts a letter into the case of the directory and repeats it: name('C', 8, ".ze2") in the
    // lower-case directory gives cccccccc.ze2.
    auto name = [&](char letter, std::size_t n, const std::string& ext) {
      return c.dir + std::string(n, static_cast<char>(c.a + (letter - 'A'))) + ext;
    };
    // Times 9, 9 and 5 for the names A, C and B give the order B, A, C: B is oldest, and A
    // precedes C only by name. B ends in a CR and gets just the LF, C gets both.
    LeftOver(name('A', 8, c.ext), "newer\r\n", 9);
    LeftOver(name('C', 8, c.ext), "as new, later name, cut", 9);
    LeftOver(name('B', 8, c.ext), "oldest, cut after CR\r", 5);
    // These names break the rule by the letter Z, seven letters, the extension in the other case,
    // another extension, and nine letters. Their time 0 would put them in front if they were
    // taken.
    const std::vector<std::string> foreign = {
        name('Z', 8, c.ext), name('A', 7, c.ext), name('D', 8, c.other_ext),
        name('E', 8, ".TMP"), c.dir + "ABCDEFGHI" + c.ext};
    for (const std::string& f : foreign) LeftOver(f, "not a left-over\r\n", 0);

    EXPECT_EQ(Scan(), 0);
    const std::string want =
        "oldest, cut after CR\r\nnewer\r\nas new, later name, cut\r\n" + std::string(kFinding);
    EXPECT_EQ(File(kOut), want);
    EXPECT_EQ(MessageBody(c.dir), want);
    EXPECT_EQ(Said(kTaken), 1);
    EXPECT_LT(std::find(console.lines.begin(), console.lines.end(), kTaken),
              std::find(console.lines.begin(), console.lines.end(),
                        "Gleiche Adresse: HANS & OTTO (1:2/3.4)"));
    for (const std::string& f : foreign) EXPECT_EQ(File(f), "not a left-over\r\n") << f;
    for (char l : {'A', 'B', 'C'}) EXPECT_FALSE(os.IsFile(name(l, 8, c.ext))) << l;
    EXPECT_TRUE(os.locked_files.empty());
  }
}

// A left-over is taken only where its lock can be had, and removed only where this run
// delivers it; where it is not taken it stays for a later run (also for a run without an
// output: a run of another program directory may have one), and the run itself works.
TEST_F(LeftOverTest, LeftWhereNotTakenOrNotDelivered) {
  const std::string left = "/xp/AUTOEXEC/KQWHTMYA.ZE2";
  const std::string kept = "an earlier finding\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> cfg;
    std::function<void(MemoryPlatform&)> setup;
    const char* tail;
    bool stays, delivered;
  };
  const std::vector<std::string> both = {"ADRESSE", "RAM", "NACHRICHT",
                                         std::string("DATEIOUT ") + kOut};
  const Case cases[] = {
      {"held by a running program", both,
       [&](MemoryPlatform& m) { m.locked_files.insert(left); }, " /work/PUFFER.1", true, false},
      {"no locks on this file system", both, [](MemoryPlatform& m) { m.file_locks = false; },
       " /work/PUFFER.1", true, false},
      {"neither message nor output file", {"ADRESSE", "RAM"}, nullptr, " /work/PUFFER.1", true,
       false},
      {"statistics refused in file mode", {"ADRESSE", "NACHRICHT", std::string("DATEIOUT ") + kOut},
       nullptr, " STAT", true, false},
      {"statistics deliver it", both, nullptr, " STAT", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os.files.erase(kOut);
    os.locked_files.clear();
    os.file_locks = true;
    for (const std::string& path : Autoexec()) os.files.erase(path);
    Config(c.cfg);
    LeftOver(left, kept);
    if (c.setup) c.setup(os);
    EXPECT_EQ(Run(c.tail), 0);
    EXPECT_EQ(os.IsFile(left), c.stays);
    if (c.stays) {
      EXPECT_EQ(File(left), kept);
    }
    EXPECT_EQ(Said(kTaken), c.delivered ? 1 : 0);
    EXPECT_EQ(File(kOut).starts_with(kept), c.delivered);
    if (c.delivered) {
      EXPECT_EQ(MessageBody("/xp/AUTOEXEC/"), File(kOut));
    }
    for (const std::string& path : Autoexec()) {
      EXPECT_TRUE(path == left || path.ends_with(".ZER")) << path;
    }
  }
  // A statistics message carries the buffer findings of the left-over under its subject.
  EXPECT_NE(File(Autoexec().back()).find("BET: Fakerkomplettliste\r\n"), std::string::npos);
}

// An output file that cannot be opened ends the run before anything is removed: its body and
// the left-over it took stay as they are, also after several such runs (which find nothing
// new and leave no empty body), and the next run delivers each finding once.
TEST_F(LeftOverTest, FailedOutputsLeaveEachFindingOnceForTheNextRun) {
  os.directories.insert("/work/dir/");
  Config({"ADRESSE", "RAM", "NACHRICHT", "DATEIOUT /work/dir"});
  LeftOver("/xp/AUTOEXEC/KQWHTMYA.ZE2", "an earlier finding\r\n");
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(Scan(), 5);
    EXPECT_EQ(Autoexec().size(), 2u);
    EXPECT_EQ(File("/xp/AUTOEXEC/KQWHTMYA.ZE2"), "an earlier finding\r\n");
    EXPECT_TRUE(os.locked_files.empty());
    EXPECT_EQ(Said(kTaken), 1);
  }

  Config({"ADRESSE", "RAM", "NACHRICHT", std::string("DATEIOUT ") + kOut});
  Buffer({"ABS: Emil@1:2/3.5"});
  EXPECT_EQ(Scan(), 0);
  const std::string want = "an earlier finding\r\n" + std::string(kFinding);
  EXPECT_EQ(File(kOut), want);
  EXPECT_EQ(MessageBody("/xp/AUTOEXEC/"), want);
  EXPECT_EQ(Autoexec().size(), 1u);
}

// What the run finds in AUTOEXEC before it creates its body: only the program's own files
// are taken or removed (an empty body, an empty work file, a message cut short); the rest is
// neither read nor removed, with an output or without.
TEST_F(LeftOverTest, OnlyTheProgramsOwnFilesAreTakenOrRemoved) {
  const std::string dir = "/xp/AUTOEXEC/";
  const std::string cut_message = "EMP: /\xAFStatistik\r\nBET: Faker gefunden?\r\n"
                                  "ABS: Nachspur@0:0/0.0\r\nEDA: 1997";
  struct Case {
    const char* what;
    std::string name, bytes;
    std::function<void(MemoryPlatform&, const std::string&)> setup;
    bool removed;
  };
  auto other_user = [](MemoryPlatform& m, const std::string& p) {
    m.ownership[p] = {0600, 2000, 2000};
  };
  const Case cases[] = {
      {"empty body", "AAAAAAAA.ZE2", "", nullptr, true},
      {"empty work file", "AAAAAAAB.TMP", "", nullptr, true},
      {"message cut short", "AAAAAAAC.TMP", cut_message, nullptr, true},
      {"work file of another program", "AAAAAAAD.TMP", "EMP: x\r\nBET: y\r\nABS: Otto@1:2/3\r\n",
       nullptr, false},
      {"empty body of a live run", "AAAAAAAE.ZE2", "",
       [](MemoryPlatform& m, const std::string& p) { m.locked_files.insert(p); }, false},
      {"another user's body", "AAAAAAAF.ZE2", "secret\r\n", other_user, false},
      {"another user's empty body", "AAAAAAAG.ZE2", "", other_user, false},
      {"the directory owner's empty body", "AAAAAAAH.ZE2", "",
       [](MemoryPlatform& m, const std::string& p) {
         m.ownership[p] = {0600, 3000, 3000};
         m.ownership["/xp/AUTOEXEC/"] = {0755, 3000, 3000};
       },
       true},
      {"a link, FIFO or device", "AAAAAAAI.ZE2", "secret\r\n",
       [](MemoryPlatform& m, const std::string& p) { m.not_regular.insert(p); }, false},
      {"a hard link", "AAAAAAAJ.ZE2", "secret\r\n",
       [](MemoryPlatform& m, const std::string& p) { m.link_counts[p] = 2; }, false},
      {"an empty hard link", "AAAAAAAK.ZE2", "",
       [](MemoryPlatform& m, const std::string& p) { m.link_counts[p] = 2; }, false},
  };
  for (bool output : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (output ? ", with an output" : ", without one"));
      os.files.erase(kOut);
      for (const std::string& path : Autoexec()) os.files.erase(path);
      os.locked_files.clear();
      os.ownership.clear();
      os.not_regular.clear();
      os.link_counts.clear();
      console.lines.clear();
      Db({Sender("Hans@1:2/3.4")});
      Config(output ? std::vector<std::string>{"ADRESSE", "RAM", std::string("DATEIOUT ") + kOut}
                    : std::vector<std::string>{"ADRESSE", "RAM"});
      LeftOver(dir + c.name, c.bytes);
      if (c.setup) c.setup(os, dir + c.name);
      EXPECT_EQ(Scan(), 0);
      EXPECT_EQ(os.IsFile(dir + c.name), !c.removed);
      if (!c.removed) {
        EXPECT_EQ(File(dir + c.name), c.bytes);
      }
      if (output) {
        EXPECT_EQ(File(kOut), kFinding);
      }
      EXPECT_EQ(Said(kTaken), 0);
      EXPECT_EQ(Autoexec().size(), c.removed ? 0u : 1u);
    }
  }
}

// Another program directory's run on the same AUTOEXEC may take a work file this run has
// just created for a stale one of its own and remove it, before this run has locked it (or
// hold it locked, about to remove it): the run draws a new name and finishes.
class RemovedAfterCreation : public MemoryPlatform {
 public:
  bool hold_instead = false;
  int removed = 0;
  std::unique_ptr<nachspur::File> CreateNew(const std::string& path) override {
    auto f = MemoryPlatform::CreateNew(path);
    if (f && path.ends_with(".TMP") && removed < 2) {
      ++removed;
      if (hold_instead) {
        locked_files.insert(path);
      } else {
        Remove(path);
      }
    }
    return f;
  }
};

TEST(FreshWorkFileTest, RemovedBeforeItsLockANewNameIsDrawn) {
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held by the other run" : "removed by the other run");
    RemovedAfterCreation os;
    os.hold_instead = hold;
    os.env = {{"XP", "/xp"}, {"NACHSPUR_HOME", "/prog"}};
    os.directories = {"/prog/", "/xp/AUTOEXEC/"};
    os.files[kCfg] = CrLf({"ADRESSE", "RAM", "NACHRICHT"});
    os.files[kDb] = Database({Sender("Hans@1:2/3.4")});
    os.files[kBuf] = CrLf({"ABS: Otto@1:2/3.4"});
    RecordingConsole console;
    EXPECT_EQ(RunScanner(std::string(" ") + kBuf, os, console), 0);
    EXPECT_EQ(os.removed, 2);  // the body's work file and the message's
    std::vector<std::string> left;
    for (const auto& [path, bytes] : os.files) {
      if (path.starts_with("/xp/AUTOEXEC/") && !os.locked_files.count(path)) left.push_back(path);
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".ZER"));
    EXPECT_TRUE(os.files[left[0]].ends_with("*Gleiche Adresse:* HANS & OTTO (1:2/3.4)\r\n\r\n"));
  }
}

// What AUTOEXEC holds when a step that a terminating signal waits for begins and ends: the
// delivery's last step takes the report from "bodies and the message's work file" to "the
// message and nothing else" at once, so a signal finds either the one or the other.
class StepWatch : public MemoryPlatform {
 public:
  std::vector<std::string> at_begin, at_end;  // of the last step
  void BeginStep() override {
    if (depth_++ == 0) at_begin = Names();
  }
  void EndStep() override {
    if (--depth_ == 0) at_end = Names();
  }

 private:
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : files) {
      if (path.starts_with("/xp/AUTOEXEC/")) out.push_back(path.substr(13));
    }
    return out;
  }
  int depth_ = 0;
};

TEST(DeliveryStepTest, TheMessagesRenameAndTheBodiesRemovalAreOneStep) {
  StepWatch os;
  os.env = {{"XP", "/xp"}, {"NACHSPUR_HOME", "/prog"}};
  os.directories = {"/prog/", "/xp/AUTOEXEC/", "/work/"};
  os.files[kCfg] = CrLf({"ADRESSE", "RAM", "NACHRICHT", std::string("DATEIOUT ") + kOut,
                         "DATEIAPPEND"});
  os.files[kDb] = Database({Sender("Hans@1:2/3.4")});
  os.files["/xp/AUTOEXEC/KQWHTMXA.ZE2"] = "*Bekannte FAKE-Reg* : OTTO@1:2/3.5\r\n\r\n";
  os.files[kBuf] = CrLf({"ABS: Otto@1:2/3.4"});
  RecordingConsole console;
  ASSERT_EQ(RunScanner(std::string(" ") + kBuf, os, console), 0);
  EXPECT_THAT(os.at_begin, ::testing::Contains("KQWHTMXA.ZE2"));
  EXPECT_THAT(os.at_begin, ::testing::Contains(::testing::EndsWith(".TMP")));
  ASSERT_EQ(os.at_end.size(), 1u) << ::testing::PrintToString(os.at_end);
  EXPECT_TRUE(os.at_end[0].ends_with(".ZER")) << os.at_end[0];
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every file operation of a delivery with a left-over fails in turn: the appended output
// file holds the old bytes or the whole sequence after them, never a part; no work file
// stays; and the next run delivers each finding, once, or twice only where the failing run
// had delivered it already.
TEST_F(LeftOverTest, EveryFailingOperationOfADeliveryLosesAndCutsNothing) {
  const std::string earlier = "an earlier finding\r\n";
  const std::string old_out = "old\r\n";
  const std::string seq = earlier + kFinding;
  auto messages = [&] {
    std::string all;
    for (const std::string& path : Autoexec()) {
      if (path.ends_with(".ZER")) all += File(path);
    }
    return all;
  };
  const long runs = testkit::EveryFailure(
      os, ENOSPC,
      [&] {
        for (const std::string& path : Autoexec()) os.files.erase(path);
        Db({Sender("Hans@1:2/3.4")});
        Config({"ADRESSE", "RAM", "NACHRICHT", std::string("DATEIOUT ") + kOut, "DATEIAPPEND"});
        Buffer({"ABS: Otto@1:2/3.4"});
        os.files[kOut] = old_out;
        LeftOver("/xp/AUTOEXEC/KQWHTMYA.ZE2", earlier);
      },
      [&](FaultPlatform& faulty) {
        RecordingConsole quiet;
        return RunScanner(std::string(" ") + kBuf, faulty, quiet);
      },
      [&](const testkit::FaultRun& r) {
        const std::string out = File(kOut);
        EXPECT_TRUE(out == old_out || out == old_out + seq) << out;
        for (const std::string& path : Autoexec()) EXPECT_FALSE(path.ends_with(".TMP")) << path;
        EXPECT_TRUE(os.locked_files.empty());
        if (!r.fired) return;
        const std::string out_before = out.substr(old_out.size()), msg_before = messages();
        // A store that failed after its finding was written took the finding out of the
        // body again: the next run finds it once.
        EXPECT_EQ(Scan(), 0);
        for (const std::string& finding :
             {std::string("an earlier finding"), std::string("HANS & OTTO")}) {
          SCOPED_TRACE(finding + " after a failed " + r.op);
          for (const auto& [now, before] : {std::pair(File(kOut), out_before),
                                            std::pair(messages(), msg_before)}) {
            const std::size_t n = Occurrences(now, finding), was = Occurrences(before, finding);
            EXPECT_GE(n, std::max<std::size_t>(1, was));
            EXPECT_LE(n, was + 1);
            EXPECT_LE(n, 2u);
          }
        }
        for (const std::string& path : Autoexec()) EXPECT_TRUE(path.ends_with(".ZER")) << path;
      });
  EXPECT_GT(runs, 10);
}

// Another program directory's run holds the output file's lock when this run comes to it,
// and appends while this run waits (to the file that this run's open created, or to one
// that was there): this run says so once, and appends its sequence after the other run's
// lines. Every file operation of the run fails in turn: a failing append or rename is cut
// back to the end found under the lock, so the other run's lines stay and no part of the
// sequence does, and the next run appends the sequence once (twice only where the failing
// run had delivered it already).
TEST_F(LeftOverTest, AppendsAfterTheRunThatHeldTheOutputFileAndCutsBackToIt) {
  constexpr char kWait[] =
      "- Ausgabedatei wird gerade von einem anderen Programm benutzt, warte ...";
  const std::string seq = "an earlier finding\r\nanother earlier finding\r\n";
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing output file" : "new output file");
    const std::string base = existing ? "old\r\n" : "";
    RecordingConsole faulty_console;
    const long runs = testkit::EveryFailure(
        os, ENOSPC,
        [&] {
          for (const std::string& path : Autoexec()) os.files.erase(path);
          os.files.erase(kOut);
          if (existing) os.files[kOut] = base;
          Db({Sender("Hans@1:2/3.4")});
          Config({"ADRESSE", "RAM", "NACHRICHT", std::string("DATEIOUT ") + kOut, "DATEIAPPEND"});
          Buffer({});
          LeftOver("/xp/AUTOEXEC/KQWHTMYA.ZE2", "an earlier finding\r\n", 1);
          LeftOver("/xp/AUTOEXEC/KQWHTMYB.ZE2", "another earlier finding\r\n", 2);
          os.locked_files = {kOut};
          os.lock_waits = 0;
          os.lock_wait = [&](const std::string& key) {
            os.files[key] += "the other run\r\n";
            os.locked_files.erase(key);
          };
          faulty_console.lines.clear();
        },
        [&](FaultPlatform& faulty) {
          return RunScanner(std::string(" ") + kBuf, faulty, faulty_console);
        },
        [&](const testkit::FaultRun& r) {
          const std::string mid = base + (os.lock_waits > 0 ? "the other run\r\n" : "");
          const std::string out = File(kOut);
          EXPECT_TRUE(out == mid || out == mid + seq) << r.op << ": " << out;
          EXPECT_LE(os.lock_waits, 1);
          EXPECT_EQ(std::count(faulty_console.lines.begin(), faulty_console.lines.end(), kWait),
                    os.lock_waits);
          std::set<std::string> held = os.locked_files;
          if (os.lock_waits == 0) held.erase(kOut);  // the other run's, not come to
          EXPECT_TRUE(held.empty());
          if (!r.fired) {
            EXPECT_EQ(os.lock_waits, 1);  // the run without a fault waited
            return;
          }
          os.locked_files.clear();
          EXPECT_EQ(Scan(), 0);
          // What the failing run delivered and did not remove is delivered again, whole.
          const std::string now = File(kOut);
          ASSERT_TRUE(now.starts_with(out)) << r.op << ": " << now;
          const std::string again = now.substr(out.size());
          if (out == mid) {
            EXPECT_EQ(again, seq) << r.op;
          } else {
            EXPECT_TRUE(again.empty() || again == "another earlier finding\r\n" || again == seq)
                << r.op << ": " << again;
          }
        });
    EXPECT_GT(runs, 10);
  }
}

// Holds the body's bytes as they stand at every write to the database.
class StoreWatcher : public MemoryPlatform {
 public:
  std::vector<std::string> body_at_store;

  std::unique_ptr<nachspur::File> Open(const std::string& path, OpenMode mode) override {
    auto f = MemoryPlatform::Open(path, mode);
    if (path != kDb) return f;
    return std::make_unique<Watched>(*this, std::move(f));
  }

 private:
  class Watched : public FileWrapper {
   public:
    Watched(StoreWatcher& os, std::unique_ptr<nachspur::File> f)
        : FileWrapper(std::move(f)), os_(os) {}
    void Write(const void* b, std::size_t n) override {
      Stored();
      FileWrapper::Write(b, n);
    }
    std::uint64_t Append(const void* b, std::size_t n) override {
      Stored();
      return FileWrapper::Append(b, n);
    }

   private:
    // A record is written: what the body holds at that moment.
    void Stored() {
      std::string body;
      for (const auto& [path, bytes] : os_.files) {
        if (path.ends_with(".ZE2")) body += bytes;
      }
      os_.body_at_store.push_back(body);
    }
    StoreWatcher& os_;
  };
};

// Each finding is in the body file before the person it is about is stored.
TEST(WriteThroughTest, FindingsReachTheBodyBeforeTheStore) {
  StoreWatcher os;
  os.env = {{"XP", "/xp"}, {"NACHSPUR_HOME", "/prog"}};
  os.directories = {"/prog/", "/xp/AUTOEXEC/"};
  // RAM is needed for the ANNA line below: earlier holders of a code are listed only from a cache.
  os.files[kCfg] = CrLf({"ADRESSE", "MAILER", "RAM", "NACHRICHT"});
  os.files[kDb] = Database({Sender("Hans@1:2/3.4"), Sender("Anna@1:2/9.9", MXP, "AB12")});
  os.files[kBuf] = CrLf({"ABS: Otto@1:2/3.4", "ABS: Emil@1:2/3.5", "ABS: Olga@1:2/7.7",
                         "MAILER: XP 3.20 R/AB12"});
  RecordingConsole console;
  EXPECT_EQ(RunScanner(std::string(" ") + kBuf, os, console), 0);
  const std::string otto = "*Gleiche Adresse:* HANS & OTTO (1:2/3.4)\r\n\r\n";
  const std::string olga = "*Registrierung f\x81r XP mit Nr. AB12*\r\n"
                           "   ANNA                1:2/9.9\r\n"
                           ">  OLGA                1:2/7.7\r\n\r\n";
  // One entry for each of the three senders. Emil has no finding, so the second equals the first;
  // Olga's finding is already complete at her own store. ElementsAre also fails on an additional
  // write.
  EXPECT_THAT(os.body_at_store, ::testing::ElementsAre(otto, otto, otto + olga));
}

// Every file operation of a scan fails in turn: the body that the failed run leaves holds
// the findings of exactly the senders it stored, each whole. A record write that fails
// takes its sender's findings out of the body again, a body write that fails leaves none of
// them; a rerun then finds each once.
TEST_F(ScannerTest, AFailedRunsBodyHoldsTheFindingsOfTheStoredSendersOnly) {
  const std::string otto = "*Gleiche Adresse:* HANS & OTTO (1:2/3.4)\r\n\r\n";
  const std::string olga = "*Registrierung f\x81r XP mit Nr. AB12*\r\n"
                           "   ANNA                1:2/9.9\r\n"
                           ">  OLGA                1:2/7.7\r\n\r\n";
  const std::string eva = "*Bekannte FAKE-Reg* : EVA@1:2/8.8  XP (FK99       )\r\n\r\n";
  const long runs = testkit::EveryFailure(
      os, ENOSPC,
      [&] {
        for (const std::string& path : Autoexec()) os.files.erase(path);
        os.files.erase(kOut);
        Config({"ADRESSE", "MAILER", "RAM", std::string("DATEIOUT ") + kOut, "FAKE 1 FK99"});
        Db({Sender("Hans@1:2/3.4"), Sender("Anna@1:2/9.9", MXP, "AB12")});
        Buffer({"ABS: Otto@1:2/3.4", "ABS: Emil@1:2/3.5", "ABS: Olga@1:2/7.7",
                "MAILER: XP 3.20 R/AB12", "ABS: Eva@1:2/8.8", "MAILER: XP 3.20 R/FK99"});
      },
      [&](FaultPlatform& faulty) {
        RecordingConsole quiet;
        return RunScanner(std::string(" ") + kBuf, faulty, quiet);
      },
      [&](const testkit::FaultRun& r) {
        if (!r.fired) EXPECT_EQ(File(kOut), otto + olga + eva);
        if (!r.error) return;
        SCOPED_TRACE("a failed " + r.op);
        std::string body;
        for (const std::string& path : Autoexec()) {
          if (path.ends_with(".ZE2")) body += File(path);
        }
        if (!File(kOut).empty()) return;  // delivered: the body's findings are out
        const std::string db = File(kDb);
        for (const auto& [name, finding] :
             {std::pair("OTTO", otto), std::pair("OLGA", olga), std::pair("EVA", eva)}) {
          EXPECT_EQ(Occurrences(body, finding), Occurrences(db, name)) << name << "\n" << body;
        }
        std::string rest = body;
        for (const std::string& f : {otto, olga, eva}) {
          if (rest.starts_with(f)) rest.erase(0, f.size());
        }
        EXPECT_EQ(rest, "") << "a finding cut short";
        EXPECT_EQ(Scan(), 0);
        for (const std::string& f : {otto, olga, eva}) EXPECT_EQ(Occurrences(File(kOut), f), 1u);
      });
  EXPECT_GT(runs, 10);
}

}  // namespace
}  // namespace nachspur::scantest
