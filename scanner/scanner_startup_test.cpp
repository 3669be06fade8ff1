// The start-up of the scanner: configuration, run mode, database test, capacity tests.
#include <gtest/gtest.h>

#include "scanner/scanner_test_fixture.h"

namespace nachspur::scantest {
namespace {

using ::testing::ElementsAre;
using StartupTest = ScannerTest;

const std::vector<std::string> kUsage = {
    "",
    "*****" + std::string(29, ' ') + "Nachspur V2.1" + std::string(27, ' ') + "*****",
    "", "", "", "",
    "Aufruf: NACHSPUR <Puffername>  (Beispiel: NACHSPUR PUFFER.1)",
    "", "", "",
    "Parameter f\x81r Sonderfunktionen (ANSTELLE eines Puffernamens!)",
    "     STAT : Statistik \x81" "ber komplette Datenbank",
};

// The configuration is read before the database is looked for, so a failure there returns 1 with
// no database created and without the banner.
TEST_F(StartupTest, WithoutConfigurationNothingIsTouched) {
  Buffer({"ABS: A@1:2/3.4"});
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(console.lines, std::vector<std::string>{"CFG-DATEI nicht gefunden (NACHSPUR.CFG)"});
  EXPECT_FALSE(os.IsFile(kDb));
}

TEST_F(StartupTest, ConfigurationIsFoundInTheXpDirectoryFirst) {
  os.files["/xp/nachspur.cfg"] = CrLf({"RAM"});
  os.files[kCfg] = CrLf({"XMS"});
  EXPECT_EQ(Run(" STAT"), 0);
  // Only the active RAM test prints this spelling. Had the XMS file in the program directory been
  // read instead, the line would begin "- Hauptspeciher-Pufferung".
  EXPECT_EQ(console.lines[2].substr(0, 17), "- Hauptspeicher: ");
}

TEST_F(StartupTest, UsageTextForEverythingButStatOrOneExistingFile) {
  Config({"RAM"});
  Buffer({"ABS: A@1:2/3.4"});
  // The tail is one file name with its outer blanks cut, so the last entry asks for a file called
  // "PUFFER.1 X" rather than for the buffer with an extra argument.
  const std::string kTails[] = {"", "   ", " /work/NOSUCH.1", std::string(" ") + kBuf + " X"};
  for (const std::string& tail : kTails) {
    SCOPED_TRACE("tail '" + tail + "'");
    EXPECT_EQ(Run(tail), 1);
    EXPECT_EQ(console.lines, kUsage);
    EXPECT_EQ(kUsage[1].size(), 79u);
    EXPECT_FALSE(os.IsFile(kDb));
  }
}

TEST_F(StartupTest, StatIsRecognisedInAnyCaseAndBlanks) {
  Config({"RAM"});
  for (const char* tail : {" STAT", " stat", "   sTaT  "}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(Run(tail), 0);
    EXPECT_EQ(console.lines[0], "Nachspur V2.1");
  }
}

// The outer blanks are cut first; the lower-case name then matches no file as typed, and the
// lookup that ignores case finds PUFFER.1.
TEST_F(StartupTest, BufferNameIsTakenAsTypedThenCaseBlind) {
  Config({"RAM"});
  Buffer({"ABS: A@1:2/3.4", "ABS: B@1:2/3.5"});
  EXPECT_EQ(Run(" /work/puffer.1 "), 0);
  EXPECT_EQ(console.lines.back(), "- 2 Nachricht(en) bearbeitet");
}

TEST_F(StartupTest, MissingDatabaseIsCreated) {
  Config({"RAM"});
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_EQ(console.lines[1], "- Datenbanktest ... OK, 0 S\x84tze");
  // A new database is not an empty file: it holds the version record, which the count of 0 leaves
  // out.
  EXPECT_EQ(File(kDb), Database({}));
}

TEST_F(StartupTest, WrongVersionStopsBeforeTheCache) {
  Config({"RAM"});
  TPerson old = DBVersionstext();
  old.Adresse.zone = 0;  // the previous layout's version 2000000
  os.files[kDb] = RecordBytes({old, Sender("A@1:2/3.4")});
  const std::string before = File(kDb);
  // The version test ends the run through its exit code, not an exception, before the capacity
  // lines are printed.
  EXPECT_EQ(Run(" STAT"), 1);
  EXPECT_THAT(console.lines,
              ElementsAre("Nachspur V2.1", "- Falsche Datenbankversion - UPDATE.EXE ausf\x81hren!"));
  EXPECT_EQ(File(kDb), before);
}

// The file exists, so it is not created anew, and reading its version record fails. That error
// arrives as a RunError, whose code 100 the fixture returns after reporting it.
TEST_F(StartupTest, EmptyDatabaseFileIsARunTimeError) {
  Config({"RAM"});
  os.files[kDb] = "";
  EXPECT_EQ(Run(" STAT"), 100);
  ASSERT_GE(console.lines.size(), 3u);
  EXPECT_EQ(console.lines[console.lines.size() - 2], "Fehlerklartext: Lesefehler von Datentr\x84ger");
}

TEST_F(StartupTest, TrailingPartialRecordIsNeitherCountedNorLost) {
  StandardConfig();
  os.files[kDb] = Database({Sender("A@1:2/3.4"), Sender("B@1:2/3.5")}) + std::string(7, 'x');
  Buffer({"ABS: C@1:2/3.6"});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(console.lines[1], "- Datenbanktest ... OK, 2 S\x84tze");
  // The new person's record begins where the seven stray bytes began and overwrites them, so the
  // file ends on a whole record again.
  EXPECT_EQ(File(kDb), Database({Sender("A@1:2/3.4"), Sender("B@1:2/3.5"), Sender("C@1:2/3.6")}));
}

// Splitting k over net and node keeps the addresses distinct and both numbers small: k = 1234
// gives P1234@1:1/234.0.
std::vector<TPerson> Persons(int n) {
  std::vector<TPerson> v;
  for (int k = 0; k < n; ++k) {
    v.push_back(Sender("P" + std::to_string(k) + "@1:" + std::to_string(k / 1000) + "/" +
                  std::to_string(k % 1000) + ".0"));
  }
  return v;
}

TEST_F(StartupTest, RamCapacityFollowsTheFreeMemory) {
  Config({"RAM"});
  os.free_memory = 400000;
  // 400000 bytes hold 9756 persons, and 500 places must stay free: 9756 - 500 = 9256 is the
  // largest database still buffered, and one person more switches RAM off.
  Db(Persons(9256));
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_THAT(std::vector<std::string>(console.lines.begin() + 2, console.lines.begin() + 5),
              ElementsAre("- Hauptspeicher:    390 KB, das entspricht   9756 Datens\x84tzen",
                          "- XMS nicht aktiv (CFG bzw. keins vorhanden)",
                          "- 9256 Datens\x84tze gelesen (RAM)"));
  Db(Persons(9257));
  // The exit code stays 0 although no statistics are made: a run without a buffered database ends
  // with a notice, not an error.
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_THAT(std::vector<std::string>(console.lines.begin() + 2, console.lines.end()),
              ElementsAre("- Hauptspeicher:    390 KB, das entspricht   9756 Datens\x84tzen",
                          "  Pufferung im RAM deaktiviert",
                          "- XMS nicht aktiv (CFG bzw. keins vorhanden)",
                          "- Statistik leider nur bei gepufferter Datenbank (RAM/XMS) m\x94glich!"));
}

TEST_F(StartupTest, BufferModeCountsTheReadersBuffer) {
  Config({"RAM"});
  // Opening the buffer has to come before free memory is measured. Measured earlier, the line
  // would show 422 KB and 10555 persons.
  os.free_memory = 400000 + 32768;  // the line reader's block is taken first
  Buffer({});
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(console.lines[2], "- Hauptspeicher:    390 KB, das entspricht   9756 Datens\x84tzen");
}

TEST_F(StartupTest, RamSwitchedOffAndLimit) {
  Config({"MAILER"});
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_EQ(console.lines[2], "- Hauptspeciher-Pufferung deaktiv (ausgeschaltet in der CFG)");
  Config({"RAM"});
  os.free_memory = 100000000;
  EXPECT_EQ(Run(" STAT"), 0);
  // The memory alone would hold over two million persons; the count is cut to the fixed capacity
  // of 15000, while the KB figure is shown uncut.
  EXPECT_EQ(console.lines[2], "- Hauptspeicher:  97656 KB, das entspricht  15000 Datens\x84tzen");
}

TEST_F(StartupTest, XmsCapacity) {
  Config({"XMS"});
  os.free_memory = 8000000;
  // The decision does not use the figure shown but the smaller of the block's real capacity and
  // 32768, so three persons fit easily. The block also exceeds the 8000000 free bytes, as it must
  // to be used.
  os.second_level_kb = 20000;  // the line shows the capacity of a 10000 KB block
  Db(Persons(3));
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_THAT(std::vector<std::string>(console.lines.begin() + 3, console.lines.begin() + 5),
              ElementsAre("- XMS:            20000 KB, das entspricht 243809 Datens\x84tzen",
                          "- 3 Datens\x84tze gelesen (XMS)"));

  os.second_level_kb = 5000;  // 5000 KB * 1024 <= free RAM: no use
  // Exactly equal sizes, so this checks that a tie counts as no gain. The figure leaves out the
  // reserve: (5000 - 10) * 1024 / 42 = 121660.
  os.free_memory = 5000 * 1024;
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_THAT(std::vector<std::string>(console.lines.begin() + 3, console.lines.begin() + 5),
              ElementsAre("- XMS:             5000 KB, das entspricht 121660 Datens\x84tzen",
                          "  Pufferung im XMS deaktiviert"));

  os.second_level_kb = 0;  // no store installed
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_EQ(console.lines[3], "- XMS nicht aktiv (CFG bzw. keins vorhanden)");
}

// Where the store is the free memory itself, its size never exceeds the free memory; it is
// used all the same.
TEST_F(StartupTest, XmsOfTheFreeMemoryItselfIsUsed) {
  Config({"XMS"});
  os.free_memory = 5000 * 1024;
  os.second_level_kb = 5000;
  // The sizes are those refused in the test before; this flag alone lifts the comparison with free
  // memory. The room for 500 more persons is still required.
  os.second_level_shares_free_memory = true;
  Db(Persons(3));
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_THAT(std::vector<std::string>(console.lines.begin() + 3, console.lines.begin() + 5),
              ElementsAre("- XMS:             5000 KB, das entspricht 121660 Datens\x84tzen",
                          "- 3 Datens\x84tze gelesen (XMS)"));
}

TEST_F(StartupTest, XmsNeedsRoomFor500MorePersons) {
  Config({"XMS"});
  os.free_memory = 100000;
  os.second_level_kb = 20;  // (20 - 10) * 1024 / 42 = 243 slots
  // 243 - 500 is below zero, so even a database without persons is refused. The subtraction relies
  // on signed numbers.
  Db(Persons(0));
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_EQ(console.lines[3], "- XMS:               20 KB, das entspricht    243 Datens\x84tzen");
  EXPECT_EQ(console.lines[4], "  Pufferung im XMS deaktiviert");
}

// Cache indexes are 16-bit: a database that the XMS block could hold but whose persons
// would not all get an index works on the file instead of losing the rest from the search.
TEST_F(StartupTest, XmsRefusesADatabaseBeyondTheIndexLimit) {
  Config({"XMS"});
  os.free_memory = 1000000;
  os.second_level_kb = 20000;
  // The block would hold far more, but the usable count stops at 32768, and 32768 - 500 = 32268 is
  // the last size accepted.
  Db(Persons(32268));
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_EQ(console.lines[4], "- 32268 Datens\x84tze gelesen (XMS)");
  Db(Persons(32269));
  EXPECT_EQ(Run(" STAT"), 0);
  EXPECT_EQ(console.lines[4], "  Pufferung im XMS deaktiviert");
}

}  // namespace
}  // namespace nachspur::scantest
