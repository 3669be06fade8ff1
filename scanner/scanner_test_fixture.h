// Test helpers for in-process scanner runs: a point directory in memory (program directory
// /prog/, point software /xp/ with AUTOEXEC/), persons and databases as bytes, and the run.
#pragma once

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_error.h"

#include "common/error_report.h"

#include "persondata/address.h"
#include "persondata/person.h"

#include "scanner/scanner.h"

#include "testkit/memory_platform.h"
#include "testkit/recording_console.h"
#include "testkit/records.h"

namespace nachspur::scantest {

inline constexpr char kDb[] = "/prog/NACHSPUR.DAT";
inline constexpr char kCfg[] = "/prog/NACHSPUR.CFG";
inline constexpr char kBuf[] = "/work/PUFFER.1";
inline constexpr char kOut[] = "/work/out.txt";

using testkit::CrLf;
using testkit::Database;
using testkit::RecordBytes;
using testkit::Sender;

inline std::vector<std::string> SplitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(at));
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The code field's 11 bytes as a text: `code` NUL-filled.
inline std::string Code11(std::string code) {
  code.resize(kCodeLen, '\0');
  return code;
}

class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest() {
    os.env["XP"] = "/xp";
    os.env["NACHSPUR_HOME"] = "/prog";
    os.directories.insert("/prog/");
    os.directories.insert("/xp/AUTOEXEC/");
    os.directories.insert("/work/");
  }

  // A configuration of `lines` (CR LF ends each).
  void Config(const std::vector<std::string>& lines) { os.files[kCfg] = CrLf(lines); }
  // The usual switches: both checks, RAM buffering, the body copied to kOut.
  void StandardConfig(const std::vector<std::string>& extra = {}, const char* cache = "RAM") {
    std::vector<std::string> lines{"MAILER", "ADRESSE", cache, std::string("DATEIOUT ") + kOut};
    lines.insert(lines.end(), extra.begin(), extra.end());
    Config(lines);
  }
  void Buffer(const std::vector<std::string>& lines) { os.files[kBuf] = CrLf(lines); }
  void Db(const std::vector<TPerson>& persons) { os.files[kDb] = Database(persons); }

  // Runs the scanner as the program's main does: a run-time error is reported.
  int Run(const std::string& tail) {
    console.lines.clear();
    try {
      return RunScanner(tail, os, console, finder());
    } catch (const RunError& e) {
      ReportRunError(e, console);
      return e.code();
    }
  }
  int Scan() { return Run(std::string(" ") + kBuf); }

  virtual ConflictFinder& finder() { return IndexedFinder(); }

  // The console lines after the start-up lines (banner, database test, capacity tests,
  // cache filled).
  std::vector<std::string> Findings() const {
    std::size_t from = 0;
    for (std::size_t k = 0; k < console.lines.size(); ++k) {
      const std::string& l = console.lines[k];
      if (l == "Nachspur V2.1" || l.starts_with("- Datenbanktest") || l.starts_with("- Haupts") ||
          l.starts_with("  Pufferung im") || l.starts_with("- XMS") ||
          l.find(" gelesen (") != std::string::npos) {
        from = k + 1;
      }
    }
    return {console.lines.begin() + static_cast<long>(from), console.lines.end()};
  }
  std::vector<std::string> Body() const { return SplitCrLf(File(kOut)); }
  std::string File(const std::string& path) const {
    auto it = os.files.find(path);
    return it == os.files.end() ? std::string() : it->second;
  }
  // Paths of the files in the AUTOEXEC directory.
  std::vector<std::string> Autoexec() const {
    std::vector<std::string> names;
    for (const auto& [path, bytes] : os.files) {
      if (path.starts_with("/xp/AUTOEXEC/")) names.push_back(path);
    }
    return names;
  }

  MemoryPlatform os;
  RecordingConsole console;
};

}  // namespace nachspur::scantest
