// The scanner nachspur: its main sequence (configuration, run mode, database test, capacity
// tests, person store, report file, scan or statistics, output).
#pragma once

#include <string>

#include "platform/platform.h"

#include "scanner/conflict_finder.h"
#include "scanner/scanner_state.h"

namespace nachspur {

class Console;

// DBEinlesen: opens the database `st.db_path`, reads its version record and fills the
// person store from it in the backend the configuration chose (the file's own records where
// neither RAM nor XMS buffering is on). A statistics run without buffering reads no records.
void DBEinlesen(ScannerState& st);

// The usage text: what a wrong command line and --help print.
void ScannerUsage(Console& c);

// Runs the scanner on `command_tail` and returns the exit code. A fatal run-time error is
// thrown as RunError after the run state is released (the XMS block first).
int RunScanner(const std::string& command_tail, Platform& os, Console& console);
int RunScanner(const std::string& command_tail, Platform& os, Console& console,
               ConflictFinder& finder);

}  // namespace nachspur
