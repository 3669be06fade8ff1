// The configuration file NACHSPUR.CFG: its location, the scanner's statements and the
// EXCLUDE, FAKE and MUSTER lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "persondata/person.h"

namespace nachspur {

class Console;
class Platform;

enum TExclude : std::uint8_t { XNone = 0, XName = 1, XAdresse = 2, XRegNr = 3 };

struct TExcludeList {
  TExclude Typ = XNone;
  std::string nach;  // at most 20 characters, upper case
  bool operator==(const TExcludeList&) const = default;
};

struct TFakeList {
  std::uint8_t Typ = MNone;  // a TMailer from 1 to 7
  std::string Nach;          // code + NUL + "*********"
  bool operator==(const TFakeList&) const = default;
};

// A mail program's header text as the user has seen it written: a MAILER line that no
// built-in pattern matches is tested against `Muster` and, if it matches, its code is cut
// and tested as the built-in row of program `Typ` does it.
struct TMusterList {
  std::uint8_t Typ = MNone;  // a TMailer from 1 to 7
  std::string Muster;        // upper case, blanks trimmed
  bool operator==(const TMusterList&) const = default;
};

// The scanner's run configuration (the fields the configuration file fills and the start-up
// sets).
struct ScannerConfig {
  bool Adresse = false;
  std::string Brett;  // at most 100 characters
  bool DoStatistik = false;
  bool FAppend = false;
  std::string FOutput;  // a path as written in the file (case kept)
  bool Mail = false;
  bool Mailer = false;
  std::string Path;  // program directory, ending in '/'
  bool RAM = false;
  bool XMS = false;
  std::string XPDir;  // the point software's directory, ending in '/'
  std::vector<TExcludeList> Exclude;
  std::vector<TFakeList> Fake;
  std::vector<TMusterList> Muster;
};

inline constexpr const char* kConfigName = "NACHSPUR.CFG";

// The directories LocateConfig searches, in its order, each once: XPDir, Path, the current
// directory ("./").
std::vector<std::string> ConfigDirectories(const std::string& xpdir, const std::string& path);

// The configuration file used: XPDir + name if it exists, else Path + name, else the bare
// name in the current directory (names found whatever their case).
std::string LocateConfig(Platform& os, const std::string& xpdir, const std::string& path);

// Reads every statement into `cfg` (whose flags are cleared by the caller), printing the
// statements' messages. Each list starts as one unused head entry; each list entry after the
// head is charged against the free memory for the rest of the run. False when the file
// cannot be opened (the caller prints "CFG-DATEI nicht gefunden (NACHSPUR.CFG)").
bool ReadScannerConfig(Platform& os, Console& console, const std::string& file,
                       ScannerConfig& cfg);

// The database tool's reading: EXCLUDE statements only, lines of at most 200 characters.
bool ReadExcludeConfig(Platform& os, Console& console, const std::string& file,
                       std::vector<TExcludeList>& exclude);

// True when an entry's text occurs in the person's Name (XName), MailerC (XRegNr) or address
// text (XAdresse).
bool ExcludeMatches(const std::vector<TExcludeList>& list, const TPerson& p);

// True when an entry of the person's mail program matches its 11-byte code.
bool FakeMatches(const std::vector<TFakeList>& list, const TPerson& p);

}  // namespace nachspur
