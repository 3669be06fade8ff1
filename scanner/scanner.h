// The scanner nachspur: its run state and its main sequence (configuration, run mode,
// database test, capacity test, cache, report file, scan or statistics, output).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "persondata/config.h"
#include "persondata/person.h"
#include "scanner/person_cache.h"
#include "scanner/person_index.h"
#include "scanner/report.h"
#include "scanner/xms_store.h"
#include "support/platform.h"

namespace nachspur {

class Console;

// The results for the sender being registered, and the count of the scan.
struct ScanResults {
  bool AdrChanged = false;  // the known sender's record is rewritten with the new data
  bool FakeReg = false;     // the code matches a FAKE statement
  std::int64_t MailsBearbeitet = 0;
  bool Faker = false;    // a conflicting record or a FAKE match was found
  bool Erfasst = false;  // the sender is already recorded
};

// Everything one scanner run holds; RunScanner owns it.
struct ScannerState {
  ScannerState(Platform& platform, Console& out)
      : os(platform), console(out), DB(platform, store), Message(platform) {}
  ScannerState(const ScannerState&) = delete;
  ScannerState& operator=(const ScannerState&) = delete;

  Platform& os;
  Console& console;
  ScannerConfig Cfg;
  std::string db_path;            // the database file NACHSPUR.DAT
  std::int64_t AnzahlSaetze = 0;  // persons in the file at start-up
  std::unique_ptr<File> dbf;      // the open database, from the cache fill on
  PersonCache DB;
  // Positions of the persons by address and by code: cache indexes in RAM and XMS mode,
  // file record numbers minus one in file mode, where `file_records` holds the records.
  struct IndexRecords : PersonIndex::Records {
    explicit IndexRecords(ScannerState& s) : st(s) {}
    TPerson At(PersonIndex::Position pos) const override;
    ScannerState& st;
  };
  IndexRecords index_records{*this};
  PersonIndex index{index_records};
  std::vector<TPerson> file_records;
  TPerson Absender;
  ScanResults Ergebnisse;
  ReportFiles Message;
  MemoryCharge record_buffer;  // B, the XMS mode's 41-byte work record
  SecondLevelStore store{os};  // declared last, so released first
};

// What the search of SavePerson learns about a sender.
struct SearchOutcome {
  bool Erfasst = false;
  bool AdrChanged = false;
  bool conflict = false;  // D2 holds the last conflicting record before the stop
  TPerson D2;
  std::int64_t DBPos = -1;  // the record that identified the sender
};

// How the database records that concern a sender, and the conflicts of the statistics,
// are found. The program's own finder walks only the records the index names; every
// finder must give the results of a walk over all records in cache (file) order.
class ConflictFinder {
 public:
  virtual ~ConflictFinder() = default;
  // The ordered search with its stop rules over the cache, or the file in file mode.
  virtual SearchOutcome Search(ScannerState& st, const TPerson& A) = 0;
  // The cache indexes of the records with A's Mailer and MailerC, in cache order.
  virtual std::vector<std::int64_t> SameCode(ScannerState& st, const TPerson& A) = 0;
  // Both passes of the statistics over the cache.
  virtual void Statistik(ScannerState& st) = 0;
};

// The indexed finder the program uses.
ConflictFinder& IndexedFinder();

// DBEinlesen: opens the database `st.db_path`, chooses the cache mode from `st.Cfg`, fills
// the cache and the index (in file mode, outside statistics, the records held for the
// search), and prints how many records it read.
void DBEinlesen(ScannerState& st);

// Registers the sender `A`: exclusion, FAKE list, search, report, store.
void SavePerson(ScannerState& st, TPerson A, ConflictFinder& finder);

// The record at position `pos` of the search: the cache entry, or in file mode the file
// record pos + 1 as held in memory.
TPerson RecordAt(ScannerState& st, std::int64_t pos);

// Helpers of the statistics' lines, shared by every finder.
void StatistikAddressLine(ScannerState& st, const std::string& s2);
void StatistikCodeHead(ScannerState& st, const TPerson& head, bool fake);
void StatistikPersonLine(ScannerState& st, const TPerson& p);
// The same-address text after partner `partner` joined the group of `head`.
void StatistikJoin(std::string& s2, const TPerson& head, const TPerson& partner);

// The usage text: what a wrong command line and --help print.
void ScannerUsage(Console& c);

// Runs the scanner on `command_tail` and returns the exit code. A fatal run-time error is
// thrown as RunError after the run state is released (the XMS block first).
int RunScanner(const std::string& command_tail, Platform& os, Console& console);
int RunScanner(const std::string& command_tail, Platform& os, Console& console,
               ConflictFinder& finder);

}  // namespace nachspur
