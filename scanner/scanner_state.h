// The state of one scanner run: its configuration, the database and the person store, the
// report, and the results and counters of the scan.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "persondata/config.h"
#include "persondata/person.h"
#include "scanner/person_store.h"
#include "scanner/report.h"
#include "platform/platform.h"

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
      : os(platform), console(out), Message(platform), store(platform, out) {}
  ScannerState(const ScannerState&) = delete;
  ScannerState& operator=(const ScannerState&) = delete;

  Platform& os;
  Console& console;
  ScannerConfig Cfg;
  std::string db_path;            // the database file NACHSPUR.DAT
  std::int64_t AnzahlSaetze = 0;  // persons in the file at start-up
  std::unique_ptr<File> dbf;      // the open database, from the store's fill on
  TPerson Absender;
  ScanResults Ergebnisse;
  ReportFiles Message;
  PersonStore store;  // declared last, so released first (the XMS block with it)
};

}  // namespace nachspur
