// The real nachspur in a temporary point directory: console output, report body, the
// ZConnect message and the database bytes.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "tests/scanner_helpers.h"

namespace nachspur::scane2e {
namespace {

using Lines = std::vector<std::string>;

// Free memory is set by hand so that the start lines don't depend on the machine. (4000000 -
// 32768) / 1024 is 3874.25, shown as 3874 KB. The 15000 records don't come from that figure: the
// STAT test expects the same number with twice the memory. A test that compares the whole console
// output of a scan has to pass this map.
const std::map<std::string, std::string> kMemory = {{"NACHSPUR_FREE_MEMORY", "4000000"}};
// With 4000000 bytes free, less the line reader's 32768-byte block in buffer mode.
const Lines kScanStartRam = {"Nachspur V2.1", "- Datenbanktest ... OK, 0 S\x84tze",
                             "- Hauptspeicher:   3874 KB, das entspricht  15000 Datens\x84tzen",
                             "- XMS nicht aktiv (CFG bzw. keins vorhanden)",
                             "- 0 Datens\x84tze gelesen (RAM)"};

// Eight letters from `first` to `last`, then `ext`: a name UNIQUENAME gave.
bool IsReportName(const std::string& name, char first, char last, const std::string& ext) {
  // The length is checked first, because substr(8) throws on a name shorter than eight characters
  // and begin() + 8 would run past its end. "ABCDEFGH.ZER" passes with 'A', 'Y' and ".ZER"; a name
  // holding a Z or a digit, or one in the other case, fails.
  if (name.size() != 8 + ext.size() || name.substr(8) != ext) return false;
  return std::all_of(name.begin(), name.begin() + 8,
                     [&](char c) { return c >= first && c <= last; });
}

// The first list is taken by value, so a shared constant such as kScanStartRam stays as it is and
// a test can assign the result back to the list it passed in.
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each row becomes one message of sender line, mailer line and blank line. The test then compares
// the whole database byte for byte, which fixes the order of the records as well, and shows that
// senders without a recognised program are stored too.
TEST(ScannerE2E, RecognitionTable) {
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"* registration codes only", "MAILER", "RAM"}));
  struct Row {
    std::string sender, mailer_line;
    std::uint8_t mailer;
    std::string code;
  };
  // The rows sit on the borders of each pattern. For XP the code ends at '-' or '/', seven
  // characters are refused along with the program, and an empty code still keeps the program.
  // FIPS/32 ignores case and stores capitals, but refuses four characters and the word UNREG.
  // TERMAIL needs all ten digits, O/T+ refuses a blank inside the code, and GED2 keeps one.
  const Row kRows[] = {
      {"Xp One@2:240/1.1", "XP 3.20 R/AB12-34", MXP, "AB12"},
      {"Xp Two@2:240/1.2", "XP 3.20 R/A1/B2", MXP, "A1"},
      {"Xp Three@2:240/1.3", "XP 3.20 R/1234567", MNone, ""},
      {"Xp Four@2:240/1.4", "XP 3.20 R/", MXP, ""},
      {"Fips One@2:240/2.1", "fips/32 vx.y[abcde]", MFIPS32, "ABCDE"},
      {"Fips Two@2:240/2.2", "FIPS/32 V1.0[UNREG]", MNone, ""},
      {"Fips Three@2:240/2.3", "FIPS/32 V1.0[ABCD]", MNone, ""},
      {"Ter One@2:240/3.1", "TERMAIL 4/PRO 0123456789", MTerMail, "0123456789"},
      {"Ter Two@2:240/3.2", "TERMAIL 4/PRO 012345678", MNone, ""},
      {"Ot One@2:240/4.1", "O/T+ 1.2 AB CD", MNone, ""},
      {"Ot Two@2:240/4.2", "O/T+ 1.2 ABCD", MOT, "ABCD"},
      {"Mm One@2:240/5.1", "MM V1.0 #1234", MMM, "1234"},
      {"Sqed One@2:240/6.1", "SQED/32 1.0/R12345", MSQED32, "12345"},
      {"Ged One@2:240/7.1", "GED2 1.2.3 AB XML", MGEDx, "AB XML"},
      {"Other@2:240/8.1", "Some Mail Program 1.0", MNone, ""},
  };
  Lines buffer;
  std::vector<TPerson> expected;
  for (const Row& r : kRows) {
    buffer.push_back("ABS: " + r.sender);
    buffer.push_back("MAILER: " + r.mailer_line);
    buffer.push_back("");
    expected.push_back(testkit::Sender(r.sender, r.mailer, r.code));
  }
  // A later line that matches no pattern resets the program and keeps the code.
  buffer.push_back("ABS: Reset@2:240/9.1");
  // Both mailer lines belong to the same message, as no sender line stands between them. The first
  // gives MMM with 5678; the second takes the program away only. In the rows above a refused line
  // leaves an empty code because nothing had been matched before it.
  buffer.push_back("MAILER: MM V1.0 #5678");
  buffer.push_back("MAILER: whatever");
  expected.push_back(testkit::Sender("Reset@2:240/9.1", MNone, "5678"));
  dir.Put("PUFFER.1", CrLf(buffer));

  Result r = dir.Nachspur({"PUFFER.1"}, kMemory);
  EXPECT_EQ(r.status, 0);
  // Fifteen rows and the reset message make 16. Any finding would add a line to the output, so the
  // exact comparison also proves that none of these senders is reported.
  EXPECT_EQ(r.out, Console(Join(kScanStartRam, {"- 16 Nachricht(en) bearbeitet"})));
  EXPECT_EQ(dir.Get("NACHSPUR.DAT"), Database(expected));
  EXPECT_EQ(dir.List("AUTOEXEC"), Lines{});
}

// The parameter chooses whether the database is cached in memory (true) or searched in its file
// (false). The findings on the console are the same, but the report body and one stored record
// differ.
class RegistrationE2E : public ::testing::TestWithParam<bool> {};

// Seven messages run against a database of two, each meeting another rule. Their order matters:
// Eva, Fritz and Gustav are stored as they come, so the later messages meet them as known senders.
// The excluded sender and the second Fritz are counted as messages, but neither reported nor
// stored.
TEST_P(RegistrationE2E, EdgeCases) {
  const bool ram = GetParam();
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"MAILER", "ADRESSE", ram ? "RAM" : "* no cache",
                                "DATEIOUT out.txt", "FAKE 4 666*", "EXCLUDE NAME IGNORIER"}));
  const TPerson hans = testkit::Sender("Hans Meier@2:240/5.1", MXP, "AB12");
  dir.Put("NACHSPUR.DAT", Database({hans, testkit::Sender("Otto@2:240/7.1", MMM, "1234")}));
  dir.Put("PUFFER.1", CrLf({
                          "ABS: Eva Schulz@2:240/5.1",  // second name at a known address
                          "ABS: Fritz@2:240/8.1", "MAILER: XP 3.20 R/AB12",  // shared code
                          "ABS: Gustav@2:240/9.1", "MAILER: FIPS/32 V1.0[66600]",  // known fake
                          "ABS: Hans Meier@2:240/5.1", "MAILER: XP 3.20 R/ZZ",  // other code
                          "ABS: Otto@2:240/7.1",                         // lost its program
                          "ABS: Ignorier Mich@2:240/5.1",                // excluded
                          "ABS: Fritz@2:240/10.1", "MAILER: XP 3.20 R/AB12",  // known by code
                      }));
  Result r = dir.Nachspur({"PUFFER.1"}, kMemory);
  EXPECT_EQ(r.status, 0);
  const Lines start =
      ram ? Lines{"Nachspur V2.1", "- Datenbanktest ... OK, 2 S\x84tze",
                  "- Hauptspeicher:   3874 KB, das entspricht  15000 Datens\x84tzen",
                  "- XMS nicht aktiv (CFG bzw. keins vorhanden)", "- 2 Datens\x84tze gelesen (RAM)"}
          : Lines{"Nachspur V2.1", "- Datenbanktest ... OK, 2 S\x84tze",
                  "- Hauptspeciher-Pufferung deaktiv (ausgeschaltet in der CFG)",
                  "- XMS nicht aktiv (CFG bzw. keins vorhanden)"};
  // The zeros are appended as counted strings because a string made from a literal would end at
  // its first zero. The five characters of 66600 and six zeros give the eleven characters of the
  // code; the shared AB12 carries just one zero in its line.
  const std::string fake = "GUSTAV@2:240/9.1  FIPS/32 (66600" + std::string(6, '\0') + ")";
  const std::string shared = "Reg.Nr.mehrfach: FRITZ@2:240/8.1 XP (AB12" + std::string(1, '\0') + ")";
  EXPECT_EQ(r.out, Console(Join(start, {
                                           "Gleiche Adresse: HANS MEIER & EVA SCHULZ (2:240/5.1)",
                                           shared,
                                           "Bekannte FAKE-Reg : " + fake,
                                           "- 7 Nachricht(en) bearbeitet",
                                       })));
  Lines body = {"*Gleiche Adresse:* HANS MEIER & EVA SCHULZ (2:240/5.1)", "",
                "*Registrierung f\x81r XP mit Nr. AB12*"};
  // Only the cached run lists the sender who already holds the code; without the cache the group
  // shows the new sender alone, marked with ">". A change to the search has to keep both forms.
  if (ram) body.push_back("   HANS MEIER          2:240/5.1");
  body = Join(body, {">  FRITZ               2:240/8.1", "",
                     "*Bekannte FAKE-Reg* : GUSTAV@2:240/9.1  FIPS/32 (66600      )", ""});
  EXPECT_EQ(dir.Get("out.txt"), CrLf(body));
  // Hans came with the new code ZZ: the cached run writes it to his record, the file run leaves
  // AB12. Otto came without a mailer line and loses program and code in both. New senders follow
  // in the order of their messages, and Fritz keeps his first address, since his second message is
  // recognised by the code.
  EXPECT_EQ(dir.Get("NACHSPUR.DAT"),
            Database({ram ? testkit::Sender("Hans Meier@2:240/5.1", MXP, "ZZ") : hans,
                      testkit::Sender("Otto@2:240/7.1"), testkit::Sender("Eva Schulz@2:240/5.1"),
                      testkit::Sender("Fritz@2:240/8.1", MXP, "AB12"),
                      testkit::Sender("Gustav@2:240/9.1", MFIPS32, "66600")}));
}

INSTANTIATE_TEST_SUITE_P(RamAndFile, RegistrationE2E, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ram" : "File"; });

// A known fake whose code nobody else holds: its line carries the code with its zero fill,
// which the body, the output file and the message hold as blanks; the database keeps it.
TEST(ScannerE2E, ZeroFillOfACodeIsBlankInTheReport) {
  PointDir dir;
  dir.Put("NACHSPUR.CFG",
          CrLf({"MAILER", "RAM", "NACHRICHT", "DATEIOUT out.txt", "FAKE 4 666*"}));
  dir.Put("PUFFER.1", CrLf({"ABS: Gustav@2:240/9.1", "MAILER: FIPS/32 V1.0[66600]"}));
  Result r = dir.Nachspur({"PUFFER.1"}, kMemory);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Console(Join(kScanStartRam, {"Bekannte FAKE-Reg : GUSTAV@2:240/9.1  FIPS/32 (66600      )",
                                                "- 1 Nachricht(en) bearbeitet"})));
  const std::string body = "*Bekannte FAKE-Reg* : GUSTAV@2:240/9.1  FIPS/32 (66600      )\r\n\r\n";
  EXPECT_EQ(dir.Get("out.txt"), body);
  const Lines messages = dir.List("AUTOEXEC");
  ASSERT_EQ(messages.size(), 1u);
  const std::string msg = dir.Get("AUTOEXEC/" + messages[0]);
  EXPECT_EQ(msg.find('\0'), std::string::npos);
  // The length counts the blanks that replace the zeros, so it has to be taken from the body as
  // delivered. Matching up to the end of the message also shows that nothing follows the body.
  EXPECT_TRUE(msg.ends_with("\r\nLEN:" + std::to_string(body.size()) + "\r\n\r\n" + body)) << msg;
  const std::string db = dir.Get("NACHSPUR.DAT");
  EXPECT_EQ(db, Database({testkit::Sender("Gustav@2:240/9.1", MFIPS32, "66600")}));
  // The length 11 is given explicitly so that the string takes in the zeros behind 66600.
  // Searching for the raw bytes pins the fill without relying on the helper that builds the
  // expected database.
  EXPECT_NE(db.find(std::string("66600\0\0\0\0\0\0", 11)), std::string::npos);
}

// The date is the local one, as eight digits such as 20240131, which is how the message's EDA line
// begins; the test adds the zero time and the zone itself.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

// The two runs depend on each other: the first stores Otto, who then becomes the partner named in
// the second run's finding. The output file collects both bodies in the order of the runs, while
// each run makes a message of its own.
TEST(ScannerE2E, ReportMessageAndAppendedOutputFile) {
  PointDir dir;
  dir.Put("NACHSPUR.CFG",
          CrLf({"MAILER", "ADRESSE", "RAM", "NACHRICHT", "DATEIAPPEND", "DATEIOUT Out.Txt"}));
  dir.Put("NACHSPUR.DAT", Database({testkit::Sender("Hans@1:2/3.4")}));
  dir.Put("P1", CrLf({"ABS: Otto@1:2/3.4"}));
  dir.Put("P2", CrLf({"ABS: Eva@1:2/3.4"}));
  ASSERT_EQ(dir.Nachspur({"P1"}).status, 0);
  ASSERT_EQ(dir.Nachspur({"P2"}).status, 0);
  const std::string body1 = "*Gleiche Adresse:* HANS & OTTO (1:2/3.4)\r\n\r\n";
  // Otto, stored by the first run, is the last conflict before the end of the search.
  const std::string body2 = "*Gleiche Adresse:* OTTO & EVA (1:2/3.4)\r\n\r\n";
  EXPECT_EQ(dir.Get("Out.Txt"), body1 + body2);
  const Lines messages = dir.List("AUTOEXEC");
  ASSERT_EQ(messages.size(), 2u);
  const std::string head = "EMP: /\xAFStatistik\r\nBET: Faker gefunden?\r\nABS: Nachspur@0:0/0.0\r\n"
                           "EDA: " + Today() + "000000W+0\r\nMID: 0:0/0 ";
  const std::string tail =
      "\r\nROT:\r\nMAILER: Nachspur V2.1\r\nAntwort-An: Nachspur-Betreuer@0:0/0.1\r\nLEN:";
  // Message names are random, so the directory order says nothing about which run wrote which
  // file. Collecting the bodies in a set makes the comparison independent of it.
  std::set<std::string> bodies;
  for (const std::string& m : messages) {
    EXPECT_TRUE(IsReportName(m, 'A', 'Y', ".ZER")) << m;
    const std::string msg = dir.Get("AUTOEXEC/" + m);
    // This has to stop the test on a mismatch: the steps below cut the message at offsets behind
    // the head, and substr throws if the message is shorter than that.
    ASSERT_EQ(msg.substr(0, head.size()), head) << msg;
    const std::string mid = msg.substr(head.size(), 6);
    // The six characters of the message number vary from run to run, so only their alphabet is
    // checked: hexadecimal digits without the zero.
    EXPECT_EQ(mid.find_first_not_of("123456789ABCDEF"), std::string::npos) << mid;
    ASSERT_EQ(msg.substr(head.size() + 6, tail.size()), tail) << msg;
    const std::string rest = msg.substr(head.size() + 6 + tail.size());
    // What is left starts with the digits of the length. The first empty line ends the header; the
    // body ends with an empty line too, so a search from the back would find the wrong one. For
    // the first run the length is 44: 40 characters of text and two line ends.
    const std::string body = rest.substr(rest.find("\r\n\r\n") + 4);
    EXPECT_EQ(rest.substr(0, rest.find("\r\n")), std::to_string(body.size()));
    bodies.insert(body);
  }
  EXPECT_EQ(bodies, (std::set<std::string>{body1, body2}));
}

// With the directory in lower case the message's name is expected in lower case as well. The first
// run finds nothing but stores Otto, and without that record the second run would have no conflict
// to report.
TEST(ScannerE2E, LowerCaseAutoexecAndNothingFound) {
  PointDir dir("autoexec");
  dir.Put("NACHSPUR.CFG", CrLf({"MAILER", "ADRESSE", "RAM", "NACHRICHT"}));
  dir.Put("PUFFER.1", CrLf({"ABS: Otto@1:2/3.4"}));
  ASSERT_EQ(dir.Nachspur({"PUFFER.1"}).status, 0);
  EXPECT_EQ(dir.List("autoexec"), Lines{});  // nothing found: no message, no body left
  dir.Put("PUFFER.2", CrLf({"ABS: Eva@1:2/3.4"}));
  ASSERT_EQ(dir.Nachspur({"puffer.2"}).status, 0);  // the buffer found whatever its case
  const Lines names = dir.List("autoexec");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsReportName(names[0], 'a', 'y', ".zer")) << names[0];
}

class StatistikE2E : public ::testing::TestWithParam<bool> {};

// Anna belongs to two groups, by address and by code, and must appear in both, so being listed in
// one may not hide her from the other. Only the XP group is called a known fake, because X* fits
// X1 and not 1234. The address group names the last record first, then the others in database
// order.
TEST_P(StatistikE2E, SameOutputInRamAndXms) {
  const bool xms = GetParam();
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"MAILER", "ADRESSE", xms ? "XMS" : "RAM", "NACHRICHT",
                                "DATEIOUT out.txt", "FAKE 1 X*"}));
  TPerson marked = testkit::Sender("Anna@1:1/1.1", MXP, "X1");
  marked.Status = 1;  // a mark left in the file by another program does not count
  const std::string db = Database({marked, testkit::Sender("Bert@1:1/1.1"), testkit::Sender("Carl@1:1/1.1"),
                                   testkit::Sender("Dora@1:1/2.1", MXP, "X1"),
                                   testkit::Sender("Egon@1:1/3.1", MMM, "1234"),
                                   testkit::Sender("Fred@1:1/4.1", MMM, "1234")});
  dir.Put("NACHSPUR.DAT", db);
  // Both sizes are set for either parameter, so the configuration alone decides which memory is
  // used. No reader block is taken off here, unlike in a scan: 8000000 / 1024 is 7812.5, shown as
  // 7812 KB.
  std::map<std::string, std::string> env = {{"NACHSPUR_FREE_MEMORY", "8000000"},
                                            {"NACHSPUR_XMS_KB", "20000"}};
  Result r = dir.Nachspur({"stat"}, env);
  EXPECT_EQ(r.status, 0);
  const Lines start =
      xms ? Lines{"Nachspur V2.1", "- Datenbanktest ... OK, 6 S\x84tze",
                  "- Hauptspeciher-Pufferung deaktiv (ausgeschaltet in der CFG)",
                  "- XMS:            20000 KB, das entspricht 243809 Datens\x84tzen",
                  "- 6 Datens\x84tze gelesen (XMS)"}
          : Lines{"Nachspur V2.1", "- Datenbanktest ... OK, 6 S\x84tze",
                  "- Hauptspeicher:   7812 KB, das entspricht  15000 Datens\x84tzen",
                  "- XMS nicht aktiv (CFG bzw. keins vorhanden)", "- 6 Datens\x84tze gelesen (RAM)"};
  const Lines findings = {"Gleiche Adresse: CARL & ANNA & BERT (1:1/1.1)", "",
                          "XP mit Nr. X1 / Bekannte FAKE-Reg.!",
                          "   ANNA                1:1/1.1", "   DORA                1:1/2.1", "",
                          "MM mit Nr. 1234", "   EGON                1:1/3.1",
                          "   FRED                1:1/4.1"};
  EXPECT_EQ(r.out, Console(Join(start, findings)));
  const std::string body = CrLf({"*Gleiche Adresse:* CARL & ANNA & BERT (1:1/1.1)", "",
                                 "*XP mit Nr. X1 / Bekannte FAKE-Reg.!*",
                                 "   ANNA                1:1/1.1", "   DORA                1:1/2.1",
                                 "", "*MM mit Nr. 1234*", "   EGON                1:1/3.1",
                                 "   FRED                1:1/4.1"});
  EXPECT_EQ(dir.Get("out.txt"), body);
  const Lines messages = dir.List("AUTOEXEC");
  ASSERT_EQ(messages.size(), 1u);
  const std::string msg = dir.Get("AUTOEXEC/" + messages[0]);
  EXPECT_NE(msg.find("\r\nBET: Fakerkomplettliste\r\n"), std::string::npos);
  // The 11 is made up of "LEN:" with four characters, three digits and two line ends with four. It
  // holds only while the body has 100 to 999 bytes; findings added to this test may make another
  // number necessary.
  EXPECT_EQ(msg.substr(msg.size() - body.size() - 11),
            "LEN:" + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(dir.Get("NACHSPUR.DAT"), db);  // the marks live in the cache only
}

INSTANTIATE_TEST_SUITE_P(RamAndXms, StatistikE2E, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Xms" : "Ram"; });

// The last literal is split after \x81 because a hexadecimal escape takes in every hex digit that
// follows, and the b and e of "ber" are such digits. Joining the two parts would change the
// character.
std::string UsageText() {
  return Console({"", "*****" + std::string(29, ' ') + "Nachspur V2.1" + std::string(27, ' ') + "*****",
                  "", "", "", "",
                  "Aufruf: NACHSPUR <Puffername>  (Beispiel: NACHSPUR PUFFER.1)",
                  "", "", "",
                  "Parameter f\x81r Sonderfunktionen (ANSTELLE eines Puffernamens!)",
                  "     STAT : Statistik \x81" "ber komplette Datenbank"});
}

// A name that names no file: the usage text on standard output as ever, and before it a
// hint on standard error with the name as typed (outer blanks off, a UTF-8 name's bytes
// as they are, a control byte as its screen symbol).
TEST(ScannerE2E, BufferNotFoundIsHintedOnStandardError) {
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"RAM"}));
  // Several arguments are joined with one blank into a single name, so "a", ESC, "b" and "c" are
  // hinted at as one buffer. The escape byte appears as a left arrow in UTF-8.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"PUFFER.X"}, "nachspur: Puffer \"PUFFER.X\" nicht gefunden\n"},
      {{"  P\xC3\xBC" "ffer.1 "}, "nachspur: Puffer \"P\xC3\xBC" "ffer.1\" nicht gefunden\n"},
      {{"a\x1b" "b", "c"}, "nachspur: Puffer \"a\xE2\x86\x90" "b c\" nicht gefunden\n"},
      {{}, ""},  // no name: the usage text alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Result r = dir.Nachspur(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, UsageText());
    EXPECT_EQ(r.err, c.err);
  }
  // None of the four runs may create the database: the name is checked before the database is
  // opened or made.
  EXPECT_FALSE(dir.Has("NACHSPUR.DAT"));
}

// A buffer that is not empty but holds no CR at all (LF line ends) is scanned as ever and
// then hinted at on standard error; a CR anywhere, even without its LF, or no byte at all
// gives no hint.
TEST(ScannerE2E, BufferWithoutCrIsHintedOnStandardError) {
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"MAILER", "RAM"}));
  const std::string hint =
      "nachspur: LF.1: keine CR-LF-Zeilenenden, ZConnect-Puffer enden mit CR LF\n";
  // The cases share one directory and therefore one database. LF alone does not end a line: in
  // LF.1 and CR.1 the sender line stays part of the line that begins with EMP, so no message is
  // counted. The 40000 bytes reach past the first block of 32768, so the check for a CR has to
  // cover the whole buffer.
  struct Case {
    std::string name, bytes, err;
    int messages;
  } cases[] = {
      {"LF.1", "EMP: /T-NETZ\nABS: Hans@1:2/3.4\nMAILER: XP 3.20 R/AB12\n", hint, 0},
      {"LF.1", std::string(40000, 'x'), hint, 0},  // no CR in the second block either
      {"CRLF.1", "ABS: Hans@1:2/3.4\r\nMAILER: XP 3.20 R/AB12\r\n", "", 1},
      {"CR.1", "EMP: /T-NETZ\nABS: Otto@1:2/3.4\r", "", 0},
      {"EMPTY.1", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " of " + std::to_string(c.bytes.size()) + " bytes");
    dir.Put(c.name, c.bytes);
    Result r = dir.Nachspur({c.name}, kMemory);
    // The hint is not an error: the run still ends with 0 and prints its usual closing count.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("\n- " + std::to_string(c.messages) + " Nachricht(en) bearbeitet\n"))
        << r.out;
    EXPECT_EQ(r.err, c.err);
  }
}

// A buffer that exists but cannot be read ends the run at its open, before the database
// test, with the open's error: 5 for a file without read permission (as nobody where the
// test runs as root, who could read it).
TEST(ScannerE2E, UnreadableBufferEndsWithTheOpensError) {
  // Mode 0 does not stop root, so a test started as root has to run the program as another user.
  // Otherwise the pointer stays null and the program runs as the current user, who is refused by
  // the mode alone.
  const passwd* nobody = ::getuid() == 0 ? ::getpwnam("nobody") : nullptr;
  if (::getuid() == 0 && !nobody) GTEST_SKIP() << "no user nobody";
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"RAM"}));
  dir.Put("PUFFER.1", CrLf({"ABS: Hans@1:2/3.4"}));
  ASSERT_EQ(::chmod((dir / "PUFFER.1").c_str(), 0), 0);
  testkit::RunOptions o;
  o.args = {"PUFFER.1"};
  o.cwd = dir.path();
  o.env = {"NACHSPUR_HOME=" + dir.path(), "XP=" + dir.path()};
  if (nobody) {
    // The other user needs the directory to create the database in it, and the configuration and
    // AUTOEXEC along with it. The buffer is left out, so its mode of 0 is what ends the run.
    for (const std::string& p : {dir.path(), dir / "AUTOEXEC", dir / "NACHSPUR.CFG"})
      ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << p;
    o.uid = nobody->pw_uid;
    o.gid = nobody->pw_gid;
  }
  Result r = testkit::RunProgram(testkit::Bin("nachspur"), o);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.out, "Nachspur V2.1\n\nFehlerklartext: Dateizugriff verweigert\n"
                   "Runtime error 5 at open PUFFER.1.\n");
  EXPECT_EQ(dir.Get("NACHSPUR.DAT"), Database({}));  // made before the open, as ever
  EXPECT_EQ(dir.List("AUTOEXEC"), Lines{});
}

// The refusals come in the order in which the program checks, and each step supplies what the one
// before lacked. In the first run the buffer is missing too, yet only the configuration is named.
TEST(ScannerE2E, RefusalsEndWithExitCodeOne) {
  PointDir dir;
  Result r = dir.Nachspur({"PUFFER.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "CFG-DATEI nicht gefunden (NACHSPUR.CFG)\n");
  dir.Put("NACHSPUR.CFG", CrLf({"RAM"}));
  r = dir.Nachspur({"NOSUCH.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, UsageText());
  EXPECT_FALSE(dir.Has("NACHSPUR.DAT"));
  std::string bytes = Database({});
  // The version name is compared with its case, so a single changed letter is enough for a
  // refusal. The last check makes sure that a refused database is not altered.
  bytes[8] = 'v';  // the version name in lower case
  dir.Put("NACHSPUR.DAT", bytes);
  r = dir.Nachspur({"stat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Console({"Nachspur V2.1", "- Falsche Datenbankversion - UPDATE.EXE ausf\x81hren!"}));
  EXPECT_EQ(dir.Get("NACHSPUR.DAT"), bytes);
}

// The empty argument gives a point directory without AUTOEXEC. Creating the report body there
// fails before any sender is stored, so the database holds its version record alone.
TEST(ScannerE2E, MissingAutoexecIsRunTimeError3) {
  PointDir dir("");
  dir.Put("NACHSPUR.CFG", CrLf({"RAM"}));
  dir.Put("PUFFER.1", CrLf({"ABS: A@1:2/3.4"}));
  Result r = dir.Nachspur({"PUFFER.1"}, kMemory);
  EXPECT_EQ(r.status, 3);
  const std::string report = "\nFehlerklartext: Pfad nicht gefunden\nRuntime error 3 at create " +
                             dir.path() + "AUTOEXEC/";
  const std::size_t at = r.out.find(report);
  ASSERT_NE(at, std::string::npos) << r.out;
  // The random part of the path can't be compared directly. The text after the directory is
  // checked as a name whose ending includes the report's full stop and line end, so any further
  // output would fail the test.
  EXPECT_TRUE(IsReportName(r.out.substr(at + report.size()), 'A', 'Y', ".TMP.\n")) << r.out;
  EXPECT_EQ(dir.Get("NACHSPUR.DAT"), Database({}));
}

TEST(ScannerE2E, ReadOnlyAutoexecIsRunTimeError5) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"RAM"}));
  dir.Put("PUFFER.1", CrLf({"ABS: A@1:2/3.4"}));
  ::chmod((dir.path() + "AUTOEXEC").c_str(), 0555);
  Result r = dir.Nachspur({"PUFFER.1"});
  ::chmod((dir.path() + "AUTOEXEC").c_str(), 0755);
  EXPECT_EQ(r.status, 5);
  // The text is compared only up to "at create ", since a path with a random name follows it.
  EXPECT_NE(r.out.find("\nFehlerklartext: Dateizugriff verweigert\nRuntime error 5 at create "),
            std::string::npos)
      << r.out;
}

// Two whole blocks of 32768 bytes ending with CR LF: the last sender counts once.
TEST(ScannerE2E, BufferOfWholeBlocksEndingWithASender) {
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"MAILER", "ADRESSE", "RAM"}));
  const std::string last = "ABS: Last@1:2/3.4\r\n";
  std::string bytes = CrLf({"ABS: First@1:2/3.3", "MAILER: MM V1.0 #1234"});
  // The filler makes up what is missing to 65536 bytes, less the two of its own line end: 65536 -
  // 43 - 19 - 2 gives 65472. This single long line also crosses the border between the blocks, and
  // the buffer ends exactly with the last sender's CR LF.
  bytes += std::string(65536 - bytes.size() - last.size() - 2, 'x') + "\r\n" + last;
  ASSERT_EQ(bytes.size(), 65536u);
  dir.Put("PUFFER.1", bytes);
  Result r = dir.Nachspur({"PUFFER.1"}, kMemory);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Console(Join(kScanStartRam, {"- 2 Nachricht(en) bearbeitet"})));
  EXPECT_EQ(dir.Get("NACHSPUR.DAT"),
            Database({testkit::Sender("First@1:2/3.3", MMM, "1234"), testkit::Sender("Last@1:2/3.4")}));
}

TEST(ScannerE2E, GarbageBufferAndPartialRecord) {
  PointDir dir;
  dir.Put("NACHSPUR.CFG", CrLf({"MAILER", "ADRESSE", "RAM"}));
  std::mt19937 rng(3);
  std::string garbage(300000, '\0');
  // About every fourth byte is a CR, so the noise falls into many short lines and not one long
  // one. The fixed seed gives the same bytes on every run.
  for (char& c : garbage) c = static_cast<char>(rng() % 4 == 0 ? '\r' : rng());
  // The leading CR LF closes the last line of noise, so that the real sender starts a line of its
  // own. The zeros at the end form a last line without a line end.
  garbage += "\r\nABS: Real@1:2/3.4\r\nMAILER: XP 1 R/AB\r\n" + std::string(1000, '\0');
  dir.Put("PUFFER.1", garbage);
  const std::string db = Database({testkit::Sender("Old@1:2/3.1")});
  dir.Put("NACHSPUR.DAT", db + "partial");
  Result r = dir.Nachspur({"PUFFER.1"});
  EXPECT_EQ(r.status, 0);
  const std::string now = dir.Get("NACHSPUR.DAT");
  // Records are 41 bytes long, so a remainder of zero shows that the seven bytes of "partial" no
  // longer stand between or behind whole records.
  EXPECT_EQ(now.size() % 41, 0u);
  EXPECT_EQ(now.substr(0, db.size()), db);
  // substr(41) cuts off the leading version record and leaves the record of the real sender. It is
  // searched for, not expected at a fixed place, so further records taken from the noise would not
  // fail the test.
  EXPECT_NE(now.find(Database({testkit::Sender("Real@1:2/3.4", MXP, "AB")}).substr(41)), std::string::npos);
}

}  // namespace
}  // namespace nachspur::scane2e
