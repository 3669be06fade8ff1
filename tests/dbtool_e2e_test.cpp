// nachspdb end to end: the built program in a fresh directory, standard output on a pipe,
// console output and result files compared byte for byte.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "persondata/person.h"

#include "tests/dbtool_helpers.h"

namespace nachspur::e2e {
namespace {

using Lines = std::vector<std::string>;

// Runs the built nachspdb on databases written by the test and compares the exit code, the printed
// lines, the bytes of NACHSPUR.DAT and the names left in the directory. The fixture gives a test
// its own ProgramDir with an empty configuration. Db turns records into the bytes of a database
// file, StartLines gives the lines printed before a command's own, and Concat joins them to the
// expected rest. Numbered and ManyEqualKeys supply records in bulk, and StableSort works out the
// expected order without the program. One test also starts nachspur while a listing is waiting on
// its pipe.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Lines kUsage = {
    "",
    "***** DB-Modul zu " + std::string(29, ' ') + "Nachspur V2.1" + std::string(27, ' ') + "*****",
    "", "", "", "",
    "Aufruf: NACHSPDB <Parameter>  (Beispiel: NACHSPDB DB)",
    "", "", "",
    "Parameter für Datenbankfunktionen",
    "    DB           : Datenbank-Betrachter starten",
    "    DELEXC       : Alle durch EXCLUDE ausgeschlossenen Datensätze löschen",
    "    SORT <...>   : Datenbank sortieren nach <...>",
    "                   Möglich ist: NAME, MAILER, ADRESSE",
    "    IMPORT <...> : Datenbank importieren im Format <...>",
    "                   Möglich: SL1 - Spurlist 1.0x",
    "    DUPEAUTO     : Dupes automatisch löschen",
};

class DbToolE2E : public ::testing::Test {
 protected:
  // An empty configuration is enough to get past the start. Without one the program ends with code
  // 1 and does not create the database, as RefusalsAndErrors checks.
  void SetUp() override { dir_.Write("NACHSPUR.CFG", ""); }
  ProgramDir dir_;
};

TEST_F(DbToolE2E, NoCommandCreatesTheDatabaseThenShowsTheUsage) {
  Outcome r = dir_.Nachspdb({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lines(), Concat(StartLines(0), kUsage));
  EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), Db({}));
  // Checks the expected text itself: 18 bytes of stars and title, 29 blanks, 13 bytes of name and
  // version, 27 blanks and 5 stars make 92.
  EXPECT_EQ(kUsage[1].size(), 92u);
}

TEST_F(DbToolE2E, CommandLineParsing) {
  struct Case {
    std::vector<std::string> args;
    // In the table below, 1 goes with the usage text. An unknown sort key, an unknown import
    // format or a missing list prints its message and still ends with 0.
    int code;
    Lines after_start;
  };
  const Lines kSorted = {"- Sortiere Datenbank nach Name", "- Datensätze gelesen: 0",
                         "- Datenbank sortiert!"};
  const Lines kNoList = {"- Importfilter gestartet", "- Format: Spurlist 1.0x",
                         "- SPURLIST.DAT nicht gefunden, bitte in aktuelles Verzeichnis kopieren!"};
  // The cases share one directory. The first run creates the empty database and the later ones
  // find it, so a rewriting command must not come first: `before` would be read with no database
  // there. The arguments are joined with a blank and raised to capitals, which is why "SORT",
  // "NAME", "X" complains about "NAME X". "XY SL1" still selects the SL1 filter, while "XY" alone
  // selects none.
  const Case kCases[] = {
      {{"sort"}, 1, kUsage},  // the blank of "SORT " is trimmed away
      {{"  Sort ", "  nAmE  "}, 0, kSorted},
      {{"SORT", "NAME", "X"}, 0, {"Fehler im Aufruf-Parameter: Unbekannte Sortierart NAME X"}},
      {{"SORT", "Namen"}, 0, {"Fehler im Aufruf-Parameter: Unbekannte Sortierart NAMEN"}},
      {{"SORT", "mailer"}, 0, {"- Sortiere Datenbank nach SMailer", "- Datensätze gelesen: 0",
                               "- Datenbank sortiert!"}},
      {{"SORT", "ADRESSE"}, 0, {"- Sortiere Datenbank nach Adresse", "- Datensätze gelesen: 0",
                                "- Datenbank sortiert!"}},
      {{"import", "sl1"}, 0, kNoList},
      {{"IMPORT", "XY", "SL1"}, 0, kNoList},
      {{"IMPORT", "XY"}, 0, {"- Importfilter gestartet", "- Kein gültiger Importfilter gewählt"}},
      {{"IMPORT"}, 1, kUsage},  // no format: "IMPORT " trimmed, as "sort"
      {{"IMPORTSL1"}, 1, kUsage},
      {{"DBX"}, 1, kUsage},
      {{"db", "x"}, 1, kUsage},
      {{"Db"}, 0, {}},
      {{"delexc"}, 0, {}},
      {{"dupeauto"}, 0, Concat(kSorted, {"- 0 Dupes gelöscht"})},
  };
  for (const Case& c : kCases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const std::string before = dir_.Read("NACHSPUR.DAT");
    Outcome r = dir_.Nachspdb(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.lines(), Concat(StartLines(0), c.after_start));
    // Only the commands that rewrite the database leave its backup.
    const bool rewrote = c.args == Lines{"delexc"} ||
                         std::ranges::find(c.after_start, "- Datenbank sortiert!") !=
                             c.after_start.end();
    EXPECT_EQ(dir_.Names(), (rewrote ? Lines{"NACHSPUR.BAK", "NACHSPUR.CFG", "NACHSPUR.DAT"}
                                     : Lines{"NACHSPUR.CFG", "NACHSPUR.DAT"}));
    if (rewrote) {
      EXPECT_EQ(dir_.Read("NACHSPUR.BAK"), before);
      // The next case checks the directory's names again, and a backup left from this one would
      // spoil that check.
      std::filesystem::remove(dir_.path("NACHSPUR.BAK"));
    }
  }
}

TEST_F(DbToolE2E, RefusalsAndErrors) {
  ProgramDir bare;  // no configuration anywhere
  Outcome r = bare.Nachspdb({"DB"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lines(), Lines{"CFG-DATEI nicht gefunden (NACHSPUR.CFG)"});
  // The refusal comes before the database is created, so the directory stays empty.
  EXPECT_EQ(bare.Names(), Lines{});

  std::string old = Db({Person("A", {1, 1, 1, 1})});
  old[2] = 0;  // the address 2:0/0.0 of the previous layout
  dir_.Write("NACHSPUR.DAT", old);
  r = dir_.Nachspdb({"SORT", "NAME"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lines(), (Lines{"DB-Modul zu Nachspur V2.1",
                              "- Falsche Datenbankversion - UPDATE.EXE ausführen!"}));
  EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), old);

  // Five bytes are fewer than one record, so the first read fails with code 100, which is also the
  // exit code.
  dir_.Write("NACHSPUR.DAT", "short");
  r = dir_.Nachspdb({"DB"});
  EXPECT_EQ(r.code, 100);
  Lines lines = r.lines();
  // An assertion and not an expectation, because the lines are indexed below and a shorter output
  // would be read past its end.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"DB-Modul zu Nachspur V2.1", "", "Fehlerklartext: Lesefehler von Datenträger"}));
  EXPECT_TRUE(lines[3].starts_with("Runtime error 100 at ")) << lines[3];
}

TEST_F(DbToolE2E, ConfigurationFoundInTheXpDirectoryFirst) {
  ProgramDir xp;
  xp.Write("nachspur.cfg", "EXCLUDE TELEFON 123\r\nexclude name meier\r\n");
  dir_.Write("NACHSPUR.CFG", "EXCLUDE NAME ZORN\r\n");
  dir_.Write("NACHSPUR.DAT", Db({Person("HANS MEIER", {2, 240, 5, 1}), Person("ZORN", {1, 2, 3, 4})}));
  Outcome r = dir_.Nachspdb({"DELEXC"}, {"XP=" + xp.path("").string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.lines(), Concat(Concat({"Fehler in CFG-Datei: EXCLUDE TELEFON 123"}, StartLines(2)),
                              {"Gelöscht: HANS MEIER@2:240/5.1"}));
  // ZORN survives although the configuration in the program's own directory excludes it: once the
  // XP directory supplies a configuration, the other is not applied. The unknown EXCLUDE TELEFON
  // is reported and passed over, and the lower-case line after it still removes HANS MEIER.
  EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), Db({Person("ZORN", {1, 2, 3, 4})}));
}

TEST_F(DbToolE2E, DatabaseListingOnAPipe) {
  dir_.Write("NACHSPUR.DAT",
             Db({Person("HANS MEIER", {2, 240, 5, 1}),
                 Person("  J\x9A" "RGEN  M\x9A" "LLER", {1, 2, 3, 0}, MFIPS32, "12345"),
                 Person("EIN SEHR LANGER NAME", {65535, 65535, 65535, 65535}, MGEDx, "ABCDEFGHIJK"),
                 Person("OTTO", {2, 2400, 10, 100}, MXP, "X1        ")}));
  Outcome r = dir_.Nachspdb({"DB"});
  EXPECT_EQ(r.code, 0);
  // A row is the name in 20 columns, a blank, "(" and 20 columns for the address with its ")",
  // then the mail program if there is one. The largest address needs 23 characters and the
  // bracket, 24 in all, so its last four, "535)", are lost. Byte 0x9A is Ü in DOS code page 437
  // and comes out as UTF-8. The leading and doubled blanks of that name are not shown.
  const Lines listing = {
      "HANS MEIER" + std::string(11, ' ') + "(2:240/5.1)" + std::string(10, ' '),
      "JÜRGEN MÜLLER        (1:2/3.0)             FIPS/32:12345      ",  // NULs shown as blanks
      "EIN SEHR LANGER NAME (65535:65535/65535.65 GED2/3:ABCDEFGHIJK",  // ")" cut off
      "OTTO                 (2:2400/10.100)       XP:X1         ",
  };
  EXPECT_EQ(r.lines(), Concat(StartLines(4), listing));
  EXPECT_EQ(listing[0].size(), 42u);  // 21 + 1 + 20, no mail-program part
  EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.CFG", "NACHSPUR.DAT"}));  // the work file is gone
}

TEST_F(DbToolE2E, LineEndingBytesOfARecordAreListedAsBlanks) {
  // A literal is split after a hex escape because a following digit or letter from A to F would be
  // read as part of it, as in "\x1A" "34". The string_view gets its length of 8 by hand, since a
  // plain C string would end at the NUL.
  const std::vector<TPerson> db = {
      Person("OTTO\rMEIER", {2, 240, 5, 1}),
      Person("ANNA\nBERG", {2, 240, 5, 2}, MXP, "AB\r\nCD"),
      Person("EVA\x1A" "ZORN", {2, 240, 5, 3}, MFIPS32, "12\x1A" "34"),  // hid all later records
      Person(std::string_view("NUL\0NAME", 8), {2, 240, 5, 4}),
      Person("LETZTER", {2, 240, 5, 5}),
  };
  dir_.Write("NACHSPUR.DAT", Db(db));
  Outcome r = dir_.Nachspdb({"DB"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.lines(), Concat(StartLines(5), {
      "OTTO MEIER           (2:240/5.1)          ",
      "ANNA BERG            (2:240/5.2)           XP:AB  CD     ",
      "EVA ZORN             (2:240/5.3)           FIPS/32:12 34      ",
      "NUL NAME             (2:240/5.4)          ",
      "LETZTER              (2:240/5.5)          ",
  }));
  EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), Db(db));  // the database keeps its bytes
  EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.CFG", "NACHSPUR.DAT"}));
}

// Every control byte in a record's name and code: the listing on a pipe holds no byte below
// 0x20 but its line ends and no 0x7F, and every record is one line of its own.
TEST_F(DbToolE2E, ListingOnAPipeHoldsNoControlByte) {
  // These are 33 bytes, 0x00 to 0x1F and 0x7F, with one record for each.
  std::vector<unsigned char> controls;
  for (int b = 0; b < 0x20; ++b) controls.push_back(static_cast<unsigned char>(b));
  controls.push_back(0x7F);
  std::vector<TPerson> db;
  std::vector<std::string> tags;
  for (const unsigned char b : controls) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "B%02X", b);
    tags.push_back(tag);
    // Byte 0x09 gives the name "B09", blank, tab, " END" and the code "C", tab, "D". The printable
    // text on both sides of the byte shows below whether the line went on after it.
    const std::string name = std::string(tag) + " " + static_cast<char>(b) + " END";
    const std::string code = std::string("C") + static_cast<char>(b) + "D";
    db.push_back(Person(name, {2, 240, b, 1}, MXP, code));
  }
  dir_.Write("NACHSPUR.DAT", Db(db));
  Outcome r = dir_.Shell("\"$BIN/nachspdb\" DB | cat");
  for (const char c : r.out) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE((u >= 0x20 || u == '\n') && u != 0x7F) << "byte " << int(u);
  }
  const Lines lines = r.lines();
  const Lines start = StartLines(static_cast<long>(db.size()));
  // The equal count shows that no control byte split a record over two lines or joined two
  // records, and it keeps the indexing below within range.
  ASSERT_EQ(lines.size(), start.size() + db.size()) << r.out;
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start.size())), start);
  for (std::size_t i = 0; i < db.size(); ++i) {
    const std::string& line = lines[start.size() + i];
    SCOPED_TRACE(tags[i]);
    EXPECT_TRUE(line.starts_with(tags[i] + " ")) << line;
    EXPECT_NE(line.find(" END "), std::string::npos) << line;
    EXPECT_NE(line.find("XP:C"), std::string::npos) << line;
  }
}

// Makes `n` records with distinct names and codes. The box number is cut to 16 bits, so from 65536
// records on it would start again at 0.
std::vector<TPerson> Numbered(int n) {
  std::vector<TPerson> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(Person("PERSON " + std::to_string(i), {2, 240, static_cast<std::uint16_t>(i), 1},
                    MXP, "C" + std::to_string(i)));
  }
  return v;
}

TEST_F(DbToolE2E, ReaderThatLeavesEarlyEndsTheListingQuietly) {
  dir_.Write("NACHSPUR.DAT", Db(Numbered(30000)));  // a listing of some 2 MB
  // The exit code goes around head, on the shell's own standard output.
  Outcome r = dir_.Shell("exec 3>&1; { \"$BIN/nachspdb\" DB; echo \"rc=$?\" >&3; } | head -n 3");
  Lines lines = r.lines();
  // The exit code goes past head through descriptor 3, so its line may land before or after the
  // lines head prints. It is therefore searched for and taken out before the rest is compared in
  // order.
  const auto rc = std::ranges::find_if(lines, [](const auto& l) { return l.starts_with("rc="); });
  ASSERT_NE(rc, lines.end()) << r.out;
  EXPECT_EQ(*rc, "rc=0");
  lines.erase(rc);
  // head passes three lines: the two of StartLines and the first record.
  EXPECT_EQ(lines, Concat(StartLines(30000),
                          {"PERSON 0             (2:240/0.1)           XP:C0         "}));
  EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.CFG", "NACHSPUR.DAT"}));
}

// As a user who may read the program directory and the database but write neither.
TEST_F(DbToolE2E, ListingOnAPipeNeedsOnlyReadAccess) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::vector<TPerson> db = Numbered(3);
  const Lines listing = {"PERSON 0             (2:240/0.1)           XP:C0         ",
                         "PERSON 1             (2:240/1.1)           XP:C1         ",
                         "PERSON 2             (2:240/2.1)           XP:C2         "};
  const std::string script = "{ \"$BIN/nachspdb\" DB; echo \"rc=$?\"; } | cat";
  // The directory belongs to root here, so both modes keep "nobody" from creating a file in it.
  // With 0555 the write bit is missing for the owner too.
  for (const auto mode : {0555, 0755}) {
    SCOPED_TRACE(mode);
    dir_.Write("NACHSPUR.DAT", Db(db));
    ::chmod(dir_.path("NACHSPUR.DAT").c_str(), 0644);
    ::chmod(dir_.path("").c_str(), static_cast<mode_t>(mode));
    Outcome r = dir_.Shell(script, nobody->pw_uid, nobody->pw_gid);
    EXPECT_EQ(r.lines(), Concat(Concat(StartLines(3), listing), {"rc=0"}));
    EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.CFG", "NACHSPUR.DAT"}));
    EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), Db(db));
  }
  // A missing database needs write access to be made: refused for the reader, made as
  // before for a user who may write.
  std::filesystem::remove(dir_.path("NACHSPUR.DAT"));
  Outcome r = dir_.Shell(script, nobody->pw_uid, nobody->pw_gid);
  // The line ends on both sides make this match the whole line "rc=5" and not the start of a
  // longer number.
  EXPECT_NE(r.out.find("\nrc=5\n"), std::string::npos) << r.out;
  EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.CFG"}));
  ::chmod(dir_.path("").c_str(), 0755);
  r = dir_.Shell(script);
  EXPECT_EQ(r.lines(), Concat(StartLines(0), {"rc=0"}));
  EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), Db({}));
}

// A listing whose reader takes no more holds neither the lock nor a work file: a scan runs
// to its end while the listing still waits on the pipe.
TEST_F(DbToolE2E, SlowReaderOfTheListingDoesNotHoldUpAScan) {
  const std::vector<TPerson> db = Numbered(20000);  // far more than a pipe holds
  dir_.Write("NACHSPUR.DAT", Db(db));
  std::filesystem::create_directory(dir_.path("AUTOEXEC"));
  dir_.Write("PUFFER.1", "ABS: Neu Person@2:240/77.1\r\n\r\n");
  ProgramDir aside;
  // The marker file lies in a second directory, so that the check of the names in the program's
  // directory sees only what the programs leave there.
  const std::string started = aside.path("started").string();
  // head takes the first lines and ends; sleep keeps the pipe open without reading it.
  const pid_t listing = dir_.Background("\"$BIN/nachspdb\" DB | { head -n 3 >'" + started +
                                        "'; sleep 60; }");
  bool listed = false;
  // Waits up to 1000 times 10 ms, about ten seconds, for head to have written its three lines.
  // From then on nobody reads the pipe, and the listing is stuck as soon as the pipe is full.
  for (int i = 0; i < 1000 && !listed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string text = aside.Read("started");
    listed = std::ranges::count(text, '\n') == 3;
  }
  ASSERT_TRUE(listed);
  EXPECT_EQ(dir_.Names(), (Lines{"AUTOEXEC", "NACHSPUR.CFG", "NACHSPUR.DAT", "PUFFER.1"}));

  Outcome scan = dir_.Start("nachspur", {"PUFFER.1"});
  EXPECT_EQ(scan.code, 0) << scan.out;
  EXPECT_EQ(scan.out.find("warte"), std::string::npos) << scan.out;
  // With WNOHANG, 0 means that the child exists and has not ended. Without this check the scan
  // could have succeeded merely because the listing was already over.
  EXPECT_EQ(::waitpid(listing, nullptr, WNOHANG), 0);  // the listing still waits on its reader
  ProgramDir::Stop(listing);
  std::vector<TPerson> after = Records(dir_.Read("NACHSPUR.DAT"));
  // The scan appends its one new person, so 20000 records become 20001 and the new one is the
  // last, its name in capitals and filled with blanks to 20.
  ASSERT_EQ(after.size(), db.size() + 1);
  EXPECT_EQ(NameText(after.back()), std::string_view("NEU PERSON" + std::string(10, ' ')));
}

// Records drawn from small pools so that every key repeats often; Status carries the serial
// number, so a change in the order of equal keys shows in the bytes.
std::vector<TPerson> ManyEqualKeys(std::size_t n, unsigned seed) {
  // The pools hold near misses for the key comparison. "MEIER X" comes before "MEIERX" because a
  // blank is lower than X, and 0x8E and 0x9A lie above the ASCII letters. The code "12345" is
  // filled with NULs and so differs in its bytes from the one filled with blanks, though a listing
  // shows both alike.
  const char* names[] = {"MEIER", "MEIER X", "MEIERX", "M\x9A" "LLER", "ZORN", "\x8E" "RGER"};
  const TAdresse addresses[] = {{2, 240, 5, 1}, {2, 2400, 5, 1}, {2, 240, 5, 0}, {1, 9, 9, 9}};
  const char* codes[] = {"12345", "12345      ", "ABC", ""};
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<TPerson> v;
  for (std::size_t i = 0; i < n; ++i) {
    // The order in which the arguments draw from `rng` is left to the compiler, so the records may
    // differ between builds. That does no harm, because the expected result is computed from the
    // same vector that goes into the file. The serial number is cut to a byte: records 0 and 256
    // share a Status, neighbours do not.
    v.push_back(Person(names[rng() % 6], addresses[rng() % 4],
                    static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng() % 8), codes[rng() % 4],
                    static_cast<std::uint8_t>(i)));
  }
  return v;
}

// The expected order, written out independently of the program: a stable sort by the key.
std::vector<TPerson> StableSort(std::vector<TPerson> v, const std::string& key) {
  // Compares bytes as unsigned. Where char is signed, 0x8E and 0x9A would be negative and the
  // names with umlauts would move ahead of the plain letters.
  auto bytes_less = [](const auto& x, const auto& y) {
    return std::ranges::lexicographical_compare(x, y, [](char a, char b) {
      return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
    });
  };
  std::ranges::stable_sort(v, [&](const TPerson& a, const TPerson& b) {
    if (key == "NAME") return bytes_less(a.Name, b.Name);
    // The net counts before the zone, so 3:240 sorts ahead of 1:2400.
    if (key == "ADRESSE") {
      return std::tie(a.Adresse.net, a.Adresse.zone, a.Adresse.box, a.Adresse.point) <
             std::tie(b.Adresse.net, b.Adresse.zone, b.Adresse.box, b.Adresse.point);
    }
    // Records without a mail program go to the end. If both have none, the result is false either
    // way round, so they count as equal whatever their code fields hold and keep their order.
    // Otherwise the mail program decides first, then the bytes of the code.
    bool an = a.Mailer == MNone, bn = b.Mailer == MNone;
    if (an || bn) return !an && bn;
    if (a.Mailer != b.Mailer) return a.Mailer < b.Mailer;
    return bytes_less(a.MailerC, b.MailerC);
  });
  return v;
}

TEST_F(DbToolE2E, SortsAreStableAcrossRunsAndMerges) {
  const char* kWords[] = {"NAME", "ADRESSE", "MAILER"};
  const char* kShown[] = {"Name", "Adresse", "SMailer"};
  // The sizes cover a database without records, both sides of 400 and, with 5000, twelve and a
  // half times that.
  for (std::size_t n : {0, 399, 400, 401, 5000}) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(kWords[k]) + " " + std::to_string(n));
      const auto records = ManyEqualKeys(n, static_cast<unsigned>(n + k));
      dir_.Write("NACHSPUR.DAT", Db(records));
      Outcome r = dir_.Nachspdb({"SORT", kWords[k]});
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.lines(), Concat(StartLines(static_cast<long>(n)),
                                  {std::string("- Sortiere Datenbank nach ") + kShown[k],
                                   "- Datensätze gelesen: " + std::to_string(n),
                                   "- Datenbank sortiert!"}));
      // The comparison sits inside EXPECT_TRUE, so a mismatch does not print two whole binary
      // databases.
      EXPECT_TRUE(dir_.Read("NACHSPUR.DAT") == Db(StableSort(records, kWords[k])));
      EXPECT_TRUE(dir_.Read("NACHSPUR.BAK") == Db(records));
      EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.BAK", "NACHSPUR.CFG", "NACHSPUR.DAT"}));
    }
  }
}

// The sort's refusal ends the command that sorts, DUPEAUTO's removal of dupes included.
TEST_F(DbToolE2E, SortWithTooLittleMemory) {
  const std::string db = Db(ManyEqualKeys(10, 1));
  for (const Lines& command : {Lines{"SORT", "NAME"}, Lines{"DUPEAUTO"}}) {
    SCOPED_TRACE(command[0]);
    dir_.Write("NACHSPUR.DAT", db);
    Outcome r = dir_.Nachspdb(command, {"NACHSPUR_FREE_MEMORY=16399"});
    // The refusal still ends with 0. It shows in the message, the unchanged database and the
    // missing backup.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lines(),
              Concat(StartLines(10), {"Nicht genügend Speicher für Sortieroperation frei"}));
    EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), db);
    EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.CFG", "NACHSPUR.DAT"}));
  }
}

TEST_F(DbToolE2E, DupeAutoSurvivors) {
  const TAdresse a1{1, 1, 1, 1}, a2{2, 2, 2, 2}, a3{3, 3, 3, 3};
  struct Case {
    // `db` is in file order and `kept` in name order, as the sort leaves it. `deleted` lists the
    // names in the order in which they are reported.
    const char* what;
    std::vector<TPerson> db, kept;
    std::vector<std::string> deleted;
  };
  // The sort is stable, so "first" and "last" among equal names mean their order in the file. In
  // the case with several runs, C A C B B becomes A B B C C: the B with a mail program stays, and
  // of the two C the later one at a2 stays. In the last case "A  B" with two blanks is a different
  // name, and it sorts first because a blank is lower than B.
  const Case kCases[] = {
      {"only the version record", {}, {}, {}},
      {"a single record", {Person("A", a1)}, {Person("A", a1)}, {}},
      {"all names different, sorted",
       {Person("B", a1), Person("A", a2, MXP, "1")}, {Person("A", a2, MXP, "1"), Person("B", a1)}, {}},
      {"the first with a mail program survives",
       {Person("X", a1), Person("X", a2, MTerMail, "T1"), Person("X", a3, MXP, "X1")},
       {Person("X", a2, MTerMail, "T1")}, {"X", "X"}},
      {"without mail program the last survives",
       {Person("X", a1, MNone, "", 1), Person("X", a2, MNone, "", 2), Person("X", a3, MNone, "", 3)},
       {Person("X", a3, MNone, "", 3)}, {"X", "X"}},
      {"runs in the middle and at the end",
       {Person("C", a1), Person("A", a1), Person("C", a2), Person("B", a3, MMM, "M"), Person("B", a1)},
       {Person("A", a1), Person("B", a3, MMM, "M"), Person("C", a2)}, {"B", "C"}},
      {"equal names at different addresses are dupes",
       {Person("A B", a1), Person("A  B", a2), Person("A B", a3)}, {Person("A  B", a2), Person("A B", a3)},
       {"A B"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.Write("NACHSPUR.DAT", Db(c.db));
    Outcome r = dir_.Nachspdb({"DUPEAUTO"});
    EXPECT_EQ(r.code, 0);
    Lines expected = Concat(StartLines(static_cast<long>(c.db.size())),
                            {"- Sortiere Datenbank nach Name",
                             "- Datensätze gelesen: " + std::to_string(c.db.size()),
                             "- Datenbank sortiert!"});
    for (const auto& name : c.deleted) {
      // A name here may have at most 20 characters; a longer one would make the unsigned
      // difference wrap round to a huge count.
      expected.push_back("Lösche: " + name + std::string(20 - name.size(), ' '));
    }
    expected.push_back("- " + std::to_string(c.deleted.size()) + " Dupes gelöscht");
    EXPECT_EQ(r.lines(), expected);
    EXPECT_EQ(Records(dir_.Read("NACHSPUR.DAT")), c.kept);
    // The backup holds the database from before the whole command, in its old order, and not the
    // sorted state between the two steps.
    EXPECT_EQ(dir_.Read("NACHSPUR.BAK"), Db(c.db));
    EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.BAK", "NACHSPUR.CFG", "NACHSPUR.DAT"}));
  }
}

TEST_F(DbToolE2E, DupeAutoKeepsTheVersionRecordAsItStands) {
  std::string db = Db({Person("A", {1, 1, 1, 1}), Person("A", {2, 2, 2, 2})});
  // Name and address take 28 bytes, which puts Mailer at offset 28. The 11 bytes of the code
  // follow it and put Status at 40. Neither changed value survives the command: the result equals
  // a freshly made database.
  db[28] = 5;  // Mailer and Status of the version record are not part of the version test
  db[40] = 9;
  dir_.Write("NACHSPUR.DAT", db);
  ASSERT_EQ(dir_.Nachspdb({"DUPEAUTO"}).code, 0);
  std::string expected = Db({Person("A", {2, 2, 2, 2})});  // the sort writes DBVersionstext
  EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), expected);
}

TEST_F(DbToolE2E, DelExcWithEachKindOfExclude) {
  const std::vector<TPerson> db = {
      Person("HANS MEIER", {2, 240, 5, 1}),         // name contains MEIER
      Person("MEIERHOFER", {2, 2400, 1, 0}),        // name contains MEIER, address 2:240...
      Person("OTTO", {1, 2, 3, 4}, MXP, "AB12"),    // code contains B1
      Person("ANNA", {3, 240, 7, 7}, MNone, "B1"),  // no mail program, code field holds B1
      Person("ZORN", {4, 4, 4, 4}),
  };
  struct Case {
    const char* cfg;
    Lines messages;
    // Indexes into `db`, in file order; DELEXC does not move the records that stay.
    std::vector<std::size_t> kept;
  };
  // An address is matched as text. "2:240" is also found in "2:2400/1.0", while ":240/" with its
  // separators hits net 240 alone, here in zones 2 and 3. With two EXCLUDE lines a record goes if
  // either matches, and the messages follow the order of the records, not of the rules.
  const Case kCases[] = {
      {"", {}, {0, 1, 2, 3, 4}},
      {"EXCLUDE NAME meier\r\n",
       {"Gelöscht: HANS MEIER@2:240/5.1", "Gelöscht: MEIERHOFER@2:2400/1.0"}, {2, 3, 4}},
      {"EXCLUDE ADRESSE 2:240\n", {"Gelöscht: HANS MEIER@2:240/5.1",
                                   "Gelöscht: MEIERHOFER@2:2400/1.0"}, {2, 3, 4}},
      {"EXCLUDE REGNR B1\n", {"Gelöscht: OTTO@1:2/3.4", "Gelöscht: ANNA@3:240/7.7"}, {0, 1, 4}},
      {"EXCLUDE ADRESSE :240/\nEXCLUDE NAME ZORN\n",
       {"Gelöscht: HANS MEIER@2:240/5.1", "Gelöscht: ANNA@3:240/7.7", "Gelöscht: ZORN@4:4/4.4"},
       {1, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cfg);
    dir_.Write("NACHSPUR.CFG", c.cfg);
    dir_.Write("NACHSPUR.DAT", Db(db));
    Outcome r = dir_.Nachspdb({"DELEXC"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lines(), Concat(StartLines(5), c.messages));
    std::vector<TPerson> kept;
    for (std::size_t i : c.kept) kept.push_back(db[i]);
    EXPECT_EQ(dir_.Read("NACHSPUR.DAT"), Db(kept));
    // Also where nothing is excluded: the database is rewritten all the same.
    EXPECT_EQ(dir_.Read("NACHSPUR.BAK"), Db(db));
    EXPECT_EQ(dir_.Names(), (Lines{"NACHSPUR.BAK", "NACHSPUR.CFG", "NACHSPUR.DAT"}));
  }
}

TEST_F(DbToolE2E, ImportPairsTheLinesOfTheList) {
  const TPerson old = Person("HANS MEIER", {2, 240, 5, 1}, MXP, "ABC");
  dir_.Write("NACHSPUR.DAT", Db({old}) + "xyz");  // a partial record is written over
  // Lines are taken in pairs, a sender and its "R/" code. A pair that does not fit is dropped as a
  // whole, so the pairs after it stay in step. Hans Meier, Anna Berg and Zu lang make the three
  // imports; the sender without an address, Otto with a lower-case "r/" and Eva without a code
  // line are left out. The file is found under its lower-case name too.
  dir_.Write("spurlist.dat",
             "Hans Meier@2:240/5.1\r\n"
             "R/abc\r\n"
             "kein Absender\r\n"     // skipped with its partner line
             "R/111\r\n"
             "Otto@1:2/3.4\n"
             "r/klein\n"             // lower case: skipped
             "  Anna   Berg @$10:1/2.3\n"
             "R/  a  b  \n"
             "Zu lang@1:1/1.1\n"
             "R/123456789012345\n"
             "Eva@1:2/3.4\n");       // odd last line: paired with an empty one
  Outcome r = dir_.Nachspdb({"IMPORT", "SL1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.lines(), Concat(StartLines(1), {"- Importfilter gestartet", "- Format: Spurlist 1.0x",
                                              "- 3 Datensätze importiert",
                                              "- Ein Dupekill wird empfohlen!"}));
  // Hans Meier is appended although the same person is already there, since importing does not
  // look for dupes. His new code is filled with blanks to 11 characters, unlike the old one. The
  // zone "$10" is read as hexadecimal and gives 16, runs of blanks shrink to one, and the 15-digit
  // code is cut to 11.
  EXPECT_EQ(dir_.Read("NACHSPUR.DAT"),
            Db({old, Person("HANS MEIER", {2, 240, 5, 1}, MXP, "ABC        "),
                Person("ANNA BERG", {16, 1, 2, 3}, MXP, "A B        "),
                Person("ZU LANG", {1, 1, 1, 1}, MXP, "12345678901")}));
}

}  // namespace
}  // namespace nachspur::e2e
