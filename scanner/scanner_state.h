// The state of one scanner run: its configuration, the database and the person store, the
// report body and the outputs of the findings, and the sender state the scan starts from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

#include "persondata/config.h"
#include "persondata/person.h"

#include "scanner/console_sink.h"
#include "scanner/person_store.h"
#include "scanner/report_body.h"

namespace nachspur {

class Console;

// Everything one scanner run holds; RunScanner owns it.
struct ScannerState {
  ScannerState(Platform& platform, Console& out)
      : os(platform), console(out), Message(platform), store(platform) {
    // The body first: it may write what it holds before it takes a group of the statistics,
    // and a write that fails ends the run before the console shows the group.
    findings.Register(Message);
    findings.Register(std::make_unique<ConsoleSink>(out));
  }
  ScannerState(const ScannerState&) = delete;
  ScannerState& operator=(const ScannerState&) = delete;

  Platform& os;
  Console& console;
  ScannerConfig Cfg;
  std::string db_path;            // the database file NACHSPUR.DAT
  std::int64_t AnzahlSaetze = 0;  // persons in the file at start-up
  std::unique_ptr<File> dbf;      // the open database, from the store's fill on
  // The version record (file record 0): the sender state before the first "ABS:" line,
  // which a "MAILER:" line before any "ABS:" line changes though it is never registered.
  TPerson Absender;
  ReportBody Message;
  FindingSinks findings;  // where the findings go: the body and the console
  PersonStore store;  // declared last, so released first (the XMS block with it)
};

}  // namespace nachspur
