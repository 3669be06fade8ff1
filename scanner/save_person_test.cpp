// Registration of senders: the search with its stop rules, the three report blocks and the
// store step, in RAM, XMS and file mode.
#include "scanner/save_person.h"

#include <gtest/gtest.h>

#include "base/text.h"

#include "persondata/config.h"

#include "scanner/finding.h"
#include "scanner/person_store.h"
#include "scanner/scanner_test_fixture.h"

namespace nachspur::scantest {
namespace {

// Drives sender registration from two sides. The parameterised tests write a configuration, a
// database and a mail buffer, run a whole scan in a given cache mode, and compare the console
// lines, the body file and the resulting database bytes. A table test further down calls
// SavePerson directly with persons built in memory and records what a sink receives, so it checks
// the rules without any report text. The last test lets the RAM cache run full in the middle of a
// scan. Expectations branch on the mode where file mode detects fewer changes or lists no holders.
enum class Cache { kRam, kXms, kFile };

// GoogleTest appends this to each test's name, so the results must be distinct and hold only
// letters, digits or underscores.
std::string Name(const ::testing::TestParamInfo<Cache>& info) {
  return info.param == Cache::kRam ? "Ram" : info.param == Cache::kXms ? "Xms" : "File";
}

class SavePersonTest : public ScannerTest, public ::testing::WithParamInterface<Cache> {
 protected:
  SavePersonTest() {
    // Cached() judges by the test parameter and not by the store, so there must be memory enough
    // for the requested cache to hold these small databases. Otherwise the cached expectations
    // would be compared with a scan that ran in another mode.
    os.free_memory = 8000000;
    os.second_level_kb = 20000;
  }
  const char* CacheKey() const {
    return GetParam() == Cache::kRam ? "RAM" : GetParam() == Cache::kXms ? "XMS" : "* no cache";
  }
  void Setup(const std::vector<std::string>& extra = {}) { StandardConfig(extra, CacheKey()); }
  bool Cached() const { return GetParam() != Cache::kFile; }
};

// kHans is the record that a scan of kHansLine followed by kXpAb12 produces. The tests rely on the
// three agreeing, so a change to one needs the same change to the others.
const TPerson kHans = Sender("Hans Meier@2:240/5.1", MXP, "AB12");
const char kHansLine[] = "ABS: Hans Meier@2:240/5.1";
const char kXpAb12[] = "MAILER: XP 3.20 R/AB12";

TEST_P(SavePersonTest, NewSenderIsAppendedQuietlyAndFoundAgain) {
  Setup();
  // The four lines are two messages from one sender. The first appends the record; the second
  // finds it unchanged and writes nothing, so the count is 2 while the database holds one person.
  Buffer({kHansLine, kXpAb12, kHansLine, kXpAb12});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Findings(), std::vector<std::string>{"- 2 Nachricht(en) bearbeitet"});
  EXPECT_EQ(File(kDb), Database({kHans}));
  EXPECT_EQ(File(kOut), "");
}

// Name and address match the stored record, so there is no conflict, and no FAKE entry applies.
// The findings stay empty and a changed record is rewritten in place without a report.
TEST_P(SavePersonTest, KnownSenderWithAnotherCode) {
  Setup();
  Db({kHans});
  Buffer({kHansLine, "MAILER: XP 3.20 R/CD3"});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Findings(), std::vector<std::string>{"- 1 Nachricht(en) bearbeitet"});
  // RAM and XMS mode rewrite the record; file mode keeps it unless the code is lost.
  EXPECT_EQ(File(kDb), Database({Cached() ? Sender("Hans Meier@2:240/5.1", MXP, "CD3") : kHans}));
}

TEST_P(SavePersonTest, KnownSenderWithoutMailProgram) {
  Setup();
  Db({kHans});
  // Without a MAILER line the sender arrives with no program and no code. Losing the code counts
  // as a change in all three modes, so the expected database needs no branch on Cached().
  Buffer({kHansLine});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(File(kDb), Database({Sender("Hans Meier@2:240/5.1")}));
}

TEST_P(SavePersonTest, SecondNameAtAKnownAddress) {
  Setup();
  Db({kHans});
  // The doubled blank and the one before the @ are deliberate: the report and the stored record
  // must both show the name with single blanks and no trailing one.
  Buffer({"ABS: Otto  Mueller @2:240/5.1"});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Findings(), (std::vector<std::string>{
                            "Gleiche Adresse: HANS MEIER & OTTO MUELLER (2:240/5.1)",
                            "- 1 Nachricht(en) bearbeitet"}));
  EXPECT_EQ(Body(), (std::vector<std::string>{
                        "*Gleiche Adresse:* HANS MEIER & OTTO MUELLER (2:240/5.1)", ""}));
  EXPECT_EQ(File(kDb), Database({kHans, Sender("Otto Mueller@2:240/5.1")}));
}

TEST_P(SavePersonTest, SecondNameWithAKnownCode) {
  Setup();
  const TPerson kOtto = Sender("Otto Mueller@2:240/7.1", MXP, "AB12");
  Db({kHans, Sender("Fritz@1:1/1.1"), kOtto});
  Buffer({"ABS: Eva Schulz@2:240/6.1", kXpAb12});
  EXPECT_EQ(Scan(), 0);
  // The literal contains a NUL after the code, so the length is passed explicitly; without it the
  // string would end at AB12 and lose the closing bracket. The 48 are 17 for the heading, 20 for
  // name and address, 5 for the program, 4 for the code, the NUL and the bracket.
  EXPECT_EQ(Findings(), (std::vector<std::string>{
                            std::string("Reg.Nr.mehrfach: EVA SCHULZ@2:240/6.1 XP (AB12\0)", 48),
                            "- 1 Nachricht(en) bearbeitet"}));
  std::vector<std::string> body{"*Registrierung f\x81r XP mit Nr. AB12*"};
  // Holders are collected only when the store is a cache, and appear in database order. Fritz, who
  // has no code, is not among them, and the new sender follows last with its own mark.
  if (Cached()) {
    body.push_back("   HANS MEIER          2:240/5.1");
    body.push_back("   OTTO MUELLER        2:240/7.1");
  }
  body.push_back(">  EVA SCHULZ          2:240/6.1");
  body.push_back("");
  EXPECT_EQ(Body(), body);
  EXPECT_EQ(File(kDb), Database({kHans, Sender("Fritz@1:1/1.1"), kOtto,
                                 Sender("Eva Schulz@2:240/6.1", MXP, "AB12")}));
}

TEST_P(SavePersonTest, KnownFakeAlone) {
  Setup({"FAKE 1 AB*"});
  Buffer({kHansLine, kXpAb12});
  EXPECT_EQ(Scan(), 0);
  // Code11 gives the code at its full width of 11: AB12 is followed by 7 fill characters, which
  // the console line keeps as they are.
  const std::string w = "HANS MEIER@2:240/5.1  XP (" + Code11("AB12") + ")";
  EXPECT_EQ(Findings(), (std::vector<std::string>{"Bekannte FAKE-Reg : " + w,
                                                  "- 1 Nachricht(en) bearbeitet"}));
  // The body holds the code's zero fill as blanks.
  EXPECT_EQ(Body(), (std::vector<std::string>{
                        "*Bekannte FAKE-Reg* : HANS MEIER@2:240/5.1  XP (AB12       )", ""}));
  // A FAKE match is reported but does not keep the sender out of the database; only EXCLUDE does
  // that.
  EXPECT_EQ(File(kDb), Database({kHans}));
}

TEST_P(SavePersonTest, KnownFakeWithASharedCode) {
  Setup({"FAKE 1 AB12"});
  Db({kHans});
  Buffer({"ABS: Eva Schulz@2:240/6.1", kXpAb12});
  EXPECT_EQ(Scan(), 0);
  // The shared-code finding carries the FAKE match as a suffix, so no second finding follows: the
  // two console lines are this one and the message count.
  EXPECT_EQ(Findings()[0], std::string("Reg.Nr.mehrfach: EVA SCHULZ@2:240/6.1 XP (AB12\0)", 48) +
                               " / Bekannte FAKE-Reg.!");
  EXPECT_EQ(Findings().size(), 2u);
  EXPECT_EQ(Body()[0], "*Registrierung f\x81r XP mit Nr. AB12 / Bekannte FAKE-Reg.!*");
  // From a cache the body has the heading, Hans as holder, Eva and the closing blank line, which
  // makes 4; file mode lacks the holder line, which makes 3.
  EXPECT_EQ(Body().size(), Cached() ? 4u : 3u);
}

TEST_P(SavePersonTest, KnownFakeAtAKnownAddress) {
  Setup({"FAKE 1 CD*"});
  Db({kHans});
  Buffer({"ABS: Otto Mueller@2:240/5.1", "MAILER: XP 3.20 R/CD34"});
  EXPECT_EQ(Scan(), 0);
  const std::string w = "OTTO MUELLER@2:240/5.1  XP (" + Code11("CD34") + ")";
  // An address finding has no room for a FAKE remark, so the match becomes a second finding after
  // it. Hans has AB12 and Otto CD34, so the shared address is the only conflict here.
  EXPECT_EQ(Findings(), (std::vector<std::string>{
                            "Gleiche Adresse: HANS MEIER & OTTO MUELLER (2:240/5.1)",
                            "Bekannte FAKE-Reg : " + w, "- 1 Nachricht(en) bearbeitet"}));
  EXPECT_EQ(Body(), (std::vector<std::string>{
                        "*Gleiche Adresse:* HANS MEIER & OTTO MUELLER (2:240/5.1)", "",
                        "*Bekannte FAKE-Reg* : OTTO MUELLER@2:240/5.1  XP (CD34       )", ""}));
}

// Scans that report nothing: the sender is counted and stored (or left out) quietly.
TEST_P(SavePersonTest, NothingIsReported) {
  struct Case {
    const char* what;
    std::vector<std::string> checks, extra;  // the configuration's switches
    std::vector<TPerson> db;
    std::vector<std::string> buffer;
    std::vector<TPerson> db_after;
  };
  const TPerson otto57 = Sender("Otto@2:240/7.1", MXP, "AB12");
  // Each case would report something if a single condition were missing. The excluded sender also
  // matches the FAKE entry and shares Otto's address, but exclusion is tested first and ends the
  // registration before the search. Hans at 2:240/9.9 shares AB12 with Otto, yet he counts as
  // known and unchanged, which returns before conflicts are looked at. Eva and Otto without a mail
  // program both have empty codes, which must not count as a shared one.
  const Case kCases[] = {
      {"same code without mailer checks", {"ADRESSE"}, {}, {kHans},
       {"ABS: Eva Schulz@2:240/6.1", kXpAb12},
       {kHans, Sender("Eva Schulz@2:240/6.1", MXP, "AB12")}},
      {"same address without address checks", {"MAILER"}, {}, {Sender("Hans Meier@2:240/5.1")},
       {"ABS: Otto Mueller@2:240/5.1"},
       {Sender("Hans Meier@2:240/5.1"), Sender("Otto Mueller@2:240/5.1")}},
      {"excluded sender ignored completely", {"MAILER", "ADRESSE"},
       {"EXCLUDE NAME meier", "FAKE 1 AB12"}, {Sender("Otto@2:240/5.1")},
       {"ABS: Hans Meierhofer@2:240/5.1", kXpAb12}, {Sender("Otto@2:240/5.1")}},
      {"known sender at a new address changes nothing", {"MAILER", "ADRESSE"}, {},
       {otto57, kHans}, {"ABS: Hans Meier@2:240/9.9", kXpAb12}, {otto57, kHans}},
      {"sender without mail program is no code conflict", {"MAILER", "ADRESSE"}, {},
       {Sender("Otto@2:240/7.1")}, {"ABS: Eva@2:240/6.1"},
       {Sender("Otto@2:240/7.1"), Sender("Eva@2:240/6.1")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> config = c.checks;
    config.push_back(CacheKey());
    config.push_back(std::string("DATEIOUT ") + kOut);
    config.insert(config.end(), c.extra.begin(), c.extra.end());
    Config(config);
    Db(c.db);
    Buffer(c.buffer);
    // The cases share one fixture, so the body file is removed to make the final check speak for
    // this case alone.
    os.files.erase(kOut);
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(Findings(), std::vector<std::string>{"- 1 Nachricht(en) bearbeitet"});
    EXPECT_EQ(File(kDb), Database(c.db_after));
    EXPECT_EQ(File(kOut), "");
  }
}

// A conflict met before the sender's own record is reported when the record changes.
TEST_P(SavePersonTest, ConflictBeforeAChangedRecordIsReported) {
  Setup();
  // Otto stands first, so the search passes a conflicting address before it reaches Hans's own
  // record. With the order reversed it would stop at Hans and never meet Otto.
  Db({Sender("Otto@2:240/5.1"), kHans});
  Buffer({kHansLine, "MAILER: XP 3.20 R/CD34"});
  EXPECT_EQ(Scan(), 0);
  if (Cached()) {
    EXPECT_EQ(Findings()[0], "Gleiche Adresse: OTTO & HANS MEIER (2:240/5.1)");
    EXPECT_EQ(File(kDb), Database({Sender("Otto@2:240/5.1"), Sender("Hans Meier@2:240/5.1", MXP, "CD34")}));
  } else {  // file mode: the record stays, the known sender is not reported
    EXPECT_EQ(Findings(), std::vector<std::string>{"- 1 Nachricht(en) bearbeitet"});
    EXPECT_EQ(File(kDb), Database({Sender("Otto@2:240/5.1"), kHans}));
  }
}

// The search stops at the first record that identifies the sender; D2 is the last
// conflicting record before it.
TEST_P(SavePersonTest, LastConflictBeforeTheStopIsReported) {
  Setup();
  // Before Eva's own record, A and C conflict by code and B by address. Were B kept as D2, the
  // report would be a shared address; C comes later, so it is a shared code.
  Db({Sender("A@2:240/1.1", MXP, "AB12"), Sender("B@2:240/6.1"), Sender("C@2:240/2.1", MXP, "AB12"),
      Sender("Eva Schulz@2:240/6.1", MXP, "ZZ"), Sender("D@2:240/3.1", MXP, "AB12")});
  Buffer({"ABS: Eva Schulz@2:240/6.1", kXpAb12});
  EXPECT_EQ(Scan(), 0);
  if (Cached()) {  // C is the last conflict before Eva's own record
    EXPECT_EQ(Findings()[0], std::string("Reg.Nr.mehrfach: EVA SCHULZ@2:240/6.1 XP (AB12\0)", 48));
    // D lies behind the record where the search stopped and is still listed, because the holders
    // come from a separate look-up over the store and not from that search.
    EXPECT_EQ(Body(), (std::vector<std::string>{
                          "*Registrierung f\x81r XP mit Nr. AB12*", "   A                   2:240/1.1",
                          "   C                   2:240/2.1", "   D                   2:240/3.1",
                          ">  EVA SCHULZ          2:240/6.1", ""}));
  } else {
    // In file mode the other code does not count as a change, so Eva is known and unchanged and
    // only the message count is printed.
    EXPECT_EQ(Findings().size(), 1u);
  }
}

// Without this the TEST_P bodies above would have no parameter to run with.
INSTANTIATE_TEST_SUITE_P(Modes, SavePersonTest,
                         ::testing::Values(Cache::kRam, Cache::kXms, Cache::kFile), Name);

// What a sink is handed, in words: each finding, and the write-through that stores the
// sender after them.
class RecordingSink : public FindingSink {
 public:
  std::vector<std::string> got;
  void Add(const Finding& f, const FindingText&) override {
    std::string s = f.kind == FindingKind::kSameAddress ? "address"
                    : f.kind == FindingKind::kSameCode  ? "code"
                                                        : "fake";
    s += " " + NameOf(f.sender);
    // The partner points into the search outcome, which lives only as long as the registration, so
    // it is turned into text here and not kept. It is set for address findings alone.
    if (f.partner) s += " partner " + NameOf(*f.partner);
    for (const TPerson& h : f.holders) s += " holder " + NameOf(h);
    if (f.fake) s += " fake";
    got.push_back(s);
  }
  void Add(const GroupFinding&, const FindingText&) override { got.push_back("group"); }
  // Registration calls this once after a sender's findings and just before the store is written,
  // and not at all when there are none. A sender appended quietly therefore leaves an empty list,
  // not a lone entry.
  void WriteThrough() override { got.push_back("stored"); }

 private:
  static std::string NameOf(const TPerson& p) { return Trimmed(std::string(NameText(p))); }
};

// The registration rules as persons in and findings out: a database, one sender, the
// configuration's checks and lists, and what the sinks get, with no report file.
TEST(RegistrationRulesTest, PersonsInFindingsOut) {
  struct Case {
    const char* what;
    std::vector<std::string> config;
    Buffering mode;
    std::vector<TPerson> db;
    TPerson sender;
    std::vector<std::string> findings;
  };
  const TPerson hans = Sender("Hans@2:240/5.1", MXP, "AB12");
  const TPerson otto = Sender("Otto@2:240/7.1", MXP, "AB12");
  const TPerson fritz = Sender("Fritz@1:1/1.1");
  const std::vector<std::string> both{"MAILER", "ADRESSE"};
  // Findings come in the order they are handed over: address before fake, holders in database
  // order. The known fake shows that an unchanged record returns before the FAKE list is
  // consulted, while the same person missing from the database is reported.
  const Case kCases[] = {
      {"new name at a known address", both, Buffering::kRam, {fritz, hans},
       Sender("Eva@2:240/5.1"), {"address EVA partner HANS", "stored"}},
      {"... and a known fake", {"MAILER", "ADRESSE", "FAKE 1 CD*"}, Buffering::kRam, {hans},
       Sender("Eva@2:240/5.1", MXP, "CD3"), {"address EVA partner HANS", "fake EVA", "stored"}},
      {"shared code: the holders from a cache", both, Buffering::kRam, {hans, fritz, otto},
       Sender("Eva@2:240/6.1", MXP, "AB12"), {"code EVA holder HANS holder OTTO", "stored"}},
      {"shared code: none from the file", both, Buffering::kNone, {hans, fritz, otto},
       Sender("Eva@2:240/6.1", MXP, "AB12"), {"code EVA", "stored"}},
      {"shared code of a fake: one finding", {"MAILER", "ADRESSE", "FAKE 1 AB*"},
       Buffering::kRam, {hans}, Sender("Eva@2:240/6.1", MXP, "AB12"),
       {"code EVA holder HANS fake", "stored"}},
      {"a new fake alone", {"MAILER", "FAKE 1 AB*"}, Buffering::kRam, {fritz}, hans,
       {"fake HANS", "stored"}},
      {"a known fake unchanged", {"MAILER", "FAKE 1 AB*"}, Buffering::kRam, {hans}, hans, {}},
      {"shared code without the mailer check", {"ADRESSE"}, Buffering::kRam, {hans},
       Sender("Eva@2:240/6.1", MXP, "AB12"), {}},
      {"same address without the address check", {"MAILER"}, Buffering::kRam, {fritz, hans},
       Sender("Eva@2:240/5.1"), {}},
      {"an excluded sender", {"MAILER", "ADRESSE", "EXCLUDE NAME EVA"}, Buffering::kRam, {hans},
       Sender("Eva@2:240/5.1"), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Platform, configuration and store are built anew for each case, so no record or setting
    // carries over to the next.
    MemoryPlatform os;
    RecordingConsole console;
    os.files["/cfg"] = CrLf(c.config);
    ScannerConfig cfg;
    ASSERT_TRUE(ReadScannerConfig(os, console, "/cfg", cfg));
    os.files["/db"] = Database(c.db);
    auto db = os.Open("/db", OpenMode::kReadWrite);
    db->MapForReading();
    PersonStore store(os);
    store.Fill(*db, c.mode, true);
    RecordingSink sink;
    FindingSinks sinks;
    sinks.Register(sink);
    // The memo of known senders is left out and defaults to null, so every case takes the full
    // registration.
    SavePerson({os, cfg, store, sinks, IndexedFinder(), console}, c.sender);
    EXPECT_EQ(sink.got, c.findings);
  }
}

}  // namespace
}  // namespace nachspur::scantest

namespace nachspur::scantest {
namespace {

// When the RAM cache runs out of memory, the six lines come for every later new person,
// who stays in the file only and is appended again when met again.
TEST_F(ScannerTest, CacheOutOfMemoryDuringTheScan) {
  Config({"MAILER", "ADRESSE", "RAM"});
  os.free_memory = 32768 + 41 * 500 + 100;  // capacity 502: five blocks of 100 fit
  std::vector<std::string> lines;
  for (int k = 0; k < 502; ++k) {
    lines.push_back("ABS: P" + std::to_string(k) + "@1:1/1." + std::to_string(k));
  }
  lines.push_back("ABS: P501@1:1/1.501");
  Buffer(lines);
  EXPECT_EQ(Scan(), 0);
  const std::vector<std::string> f = Findings();
  ASSERT_EQ(f.size(), 3u * 6 + 1);
  const std::vector<std::string> memory_lines = {
      "Nicht gen\x81gend RAM vorhanden, um weitere Datens\x84tze zu speichern.",
      "Beim n\x84" "chsten Starten wird die Datenbank wahrscheinlich nicht mehr",
      "ins RAM gepuffert werden k\x94nnen...",
      "",
      "-> Aus technischen Gr\x81nden kann diese Meldung mehrfach erscheinen <-",
      "",
  };
  for (std::size_t k = 0; k < f.size() - 1; ++k) EXPECT_EQ(f[k], memory_lines[k % 6]) << k;
  EXPECT_EQ(f.back(), "- 503 Nachricht(en) bearbeitet");
  EXPECT_EQ(File(kDb).size(), 41u * (1 + 503));
}

}  // namespace
}  // namespace nachspur::scantest
