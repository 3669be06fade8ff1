// The configuration file NACHSPUR.CFG: where it is found, how its lines become statements,
// and the EXCLUDE, FAKE and MUSTER lists built from them.
#include "persondata/config.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "base/text.h"
#include "base/wildcard.h"

#include "platform/files.h"
#include "platform/platform.h"

#include "common/paths.h"
#include "common/text_reader.h"

#include "persondata/address.h"

namespace nachspur {
namespace {

constexpr std::size_t kScannerLineLimit = 255;
constexpr std::size_t kToolLineLimit = 200;
// Lines are read whole up to this bound and cut to the statement limit only after the
// UTF-8 conversion, so the limit counts characters and a DATEIOUT path is never cut.
constexpr std::size_t kRawLineLimit = 65536;

// What one list entry costs against the free memory.
constexpr std::uint64_t kExcludeEntrySize = 26;
constexpr std::uint64_t kFakeEntrySize = 265;
// A MUSTER entry has a FAKE entry's shape: a program number, a text, a link.
constexpr std::uint64_t kMusterEntrySize = kFakeEntrySize;
constexpr std::size_t kExcludeValueCap = 20;
constexpr std::size_t kBrettCap = 100;

constexpr std::string_view kScannerExcludeNoMemory =
    "Kann Exclude-Statement wegen Speichermangel nicht bearbeiten!";
constexpr std::string_view kToolExcludeNoMemory =
    "Kann Exclude-Statement aus Speichermangel nicht bearbeiten!";
constexpr std::string_view kFakeNoMemory =
    "Kann FAKE-Statement wegen Speichermangels nicht bearbeiten!";
constexpr std::string_view kMusterNoMemory =
    "Kann MUSTER-Statement wegen Speichermangels nicht bearbeiten!";

// One line of the file: `raw` as written, `text` prepared for interpretation (CP437,
// cut to the statement limit, upper case, leading blanks removed).
struct ConfigLine {
  std::string raw;
  std::string text;
};

std::string_view SkipLeadingBlanks(std::string_view s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

// The next line that is neither a comment nor shorter than three characters.
bool NextStatement(TextReader& reader, std::size_t limit, ConfigLine& line) {
  while (reader.ReadLine(line.raw)) {
    line.text = std::string(SkipLeadingBlanks(UpCases(Cap(EditedLineToCp437(line.raw), limit))));
    if (line.text.size() >= 3 && line.text[0] != '*') return true;
  }
  return false;
}

// Charges a new list entry against the free memory; false when there is too little.
bool TakeEntryMemory(Platform& os, std::uint64_t size) {
  if (os.FreeMemory() < size) return false;
  os.Charge(size);  // list entries live for the whole run
  return true;
}

// Everything after the first blank of `rest`; `rest` itself when it holds no blank.
std::string AfterFirstBlank(const std::string& rest) {
  std::size_t blank = rest.find(' ');
  return blank == std::string::npos ? rest : rest.substr(blank + 1);
}

// Leaves an unused entry at the end of `list` for the next statement. A faulty statement
// leaves its entry unused, and the next statement fills it; a new entry is made, and charged,
// only when the last one is in use. False, with `no_memory` printed, when there is too
// little memory for it.
template <class Entry>
bool UnusedEntry(Platform& os, Console& console, std::vector<Entry>& list, std::uint64_t size,
                 std::string_view no_memory) {
  if (list.empty()) list.emplace_back();
  if (list.back().Typ != Entry{}.Typ) {
    if (!TakeEntryMemory(os, size)) {
      console.WriteLine(no_memory);
      return false;
    }
    list.emplace_back();
  }
  return true;
}

// True when `rest` begins with a mail program's number, 1 to kMailPrograms; only that
// character counts.
bool BeginsWithMailerNumber(std::string_view rest) {
  static_assert(kMailPrograms <= 9, "a mail program's number is one digit");
  return !rest.empty() && rest[0] >= '1' && rest[0] <= '0' + kMailPrograms;
}

// "EXCLUDE <kind> <value>".
void ExcludeStatement(Platform& os, Console& console, std::string_view text,
                      std::string_view no_memory, std::vector<TExcludeList>& list) {
  if (!UnusedEntry(os, console, list, kExcludeEntrySize, no_memory)) return;
  std::string rest = Trimmed(std::string(text.substr(7)));
  TExclude kind;
  if (rest.starts_with("ADRESSE")) {
    kind = XAdresse;
  } else if (rest.starts_with("NAME")) {
    kind = XName;
  } else if (rest.starts_with("REGNR")) {
    kind = XRegNr;
  } else {
    console.WriteLine("Fehler in CFG-Datei: EXCLUDE " + rest);
    return;
  }
  list.back().Typ = kind;
  list.back().nach = Cap(AfterFirstBlank(rest), kExcludeValueCap);
}

// "FAKE <n> <code>" with n from 1 to 7; the code must fill the whole code field, so the
// pattern ends in the NUL that follows a scanned code.
void FakeStatement(Platform& os, Console& console, std::string_view text,
                   std::vector<TFakeList>& list) {
  if (!UnusedEntry(os, console, list, kFakeEntrySize, kFakeNoMemory)) return;
  std::string rest = Trimmed(std::string(text.substr(4)));
  if (!BeginsWithMailerNumber(rest)) {
    console.WriteLine("Fehler in CFG-Datei: FAKE " + rest);
    return;
  }
  list.back().Typ = static_cast<std::uint8_t>(rest[0] - '0');
  list.back().Nach = Trimmed(AfterFirstBlank(rest)) + std::string(1, '\0') + "*********";
}

// "MUSTER <n> <pattern>" with n from 1 to 7; the pattern is what follows the first blank,
// trimmed, and must not be empty.
void MusterStatement(Platform& os, Console& console, std::string_view text,
                     std::vector<TMusterList>& list) {
  if (!UnusedEntry(os, console, list, kMusterEntrySize, kMusterNoMemory)) return;
  const std::string rest = Trimmed(std::string(text.substr(6)));
  const std::size_t blank = rest.find(' ');
  std::string pattern = blank == std::string::npos ? "" : Trimmed(rest.substr(blank + 1));
  if (!BeginsWithMailerNumber(rest) || pattern.empty()) {
    console.WriteLine("Fehler in CFG-Datei: MUSTER " + rest);
    return;
  }
  list.back().Typ = static_cast<std::uint8_t>(rest[0] - '0');
  list.back().Muster = std::move(pattern);
}

// The DATEIOUT value from the line as written: a path keeps its case and its bytes, less the
// trailing blanks, which were never part of a file name.
std::string OutputPath(std::string_view raw) {
  std::string_view v = SkipLeadingBlanks(raw);
  v.remove_prefix(std::min<std::size_t>(8, v.size()));
  v = SkipLeadingBlanks(v);
  return std::string(v.substr(0, v.find_last_not_of(' ') + 1));
}

void ScannerStatement(Platform& os, Console& console, const ConfigLine& line,
                      ScannerConfig& cfg) {
  const std::string& s = line.text;
  if (s.starts_with("MAILER")) {
    cfg.Mailer = true;
  } else if (s.starts_with("NACHRICHT")) {
    cfg.Mail = true;
  } else if (s.starts_with("ADRESSE")) {
    cfg.Adresse = true;
  } else if (s.starts_with("DATEIAPPEND")) {
    cfg.FAppend = true;
  } else if (s.starts_with("RAM")) {
    cfg.RAM = true;
  } else if (s.starts_with("XMS")) {
    cfg.XMS = os.SecondLevelFreeKB() != 0;
  } else if (s.starts_with("BRETT")) {
    cfg.Brett = Cap(SkipLeadingBlanks(std::string_view(s).substr(5)), kBrettCap);
  } else if (s.starts_with("DATEIOUT")) {
    cfg.FOutput = OutputPath(line.raw);
  } else if (s.starts_with("EXCLUDE")) {
    ExcludeStatement(os, console, s, kScannerExcludeNoMemory, cfg.Exclude);
  } else if (s.starts_with("FAKE")) {
    FakeStatement(os, console, s, cfg.Fake);
  } else if (s.starts_with("MUSTER ")) {  // a word such as MUSTERKONFIGURATION is no key
    MusterStatement(os, console, s, cfg.Muster);
  }
}

bool Contains(std::string_view hay, std::string_view needle) {
  return !needle.empty() && hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> ConfigDirectories(const std::string& xpdir, const std::string& path) {
  std::vector<std::string> dirs;
  for (const std::string& dir : {xpdir, path, std::string("./")}) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  return dirs;
}

std::string LocateConfig(Platform& os, const std::string& xpdir, const std::string& path) {
  for (const std::string& dir : {xpdir, path}) {
    std::string candidate = FindCaseBlind(os, dir, kConfigName);
    if (exist(os, candidate)) return candidate;
  }
  std::string here = FindCaseBlind(os, "./", kConfigName);
  return exist(os, here) ? here.substr(2) : std::string(kConfigName);
}

bool ReadScannerConfig(Platform& os, Console& console, const std::string& file,
                       ScannerConfig& cfg) {
  cfg.Exclude.assign(1, TExcludeList{});
  cfg.Fake.assign(1, TFakeList{});
  cfg.Muster.assign(1, TMusterList{});
  auto f = os.TryOpenRead(file);
  if (!f) return false;
  cfg.Brett = "\xAFStatistik";
  TextReader reader(std::move(f), kRawLineLimit);
  ConfigLine line;
  while (NextStatement(reader, kScannerLineLimit, line)) {
    ScannerStatement(os, console, line, cfg);
  }
  reader.Close();
  return true;
}

bool ReadExcludeConfig(Platform& os, Console& console, const std::string& file,
                       std::vector<TExcludeList>& exclude) {
  exclude.assign(1, TExcludeList{});
  auto f = os.TryOpenRead(file);
  if (!f) return false;
  TextReader reader(std::move(f), kRawLineLimit);
  ConfigLine line;
  while (NextStatement(reader, kToolLineLimit, line)) {
    if (line.text.starts_with("EXCLUDE")) {
      ExcludeStatement(os, console, line.text, kToolExcludeNoMemory, exclude);
    }
  }
  reader.Close();
  return true;
}

bool ExcludeMatches(const std::vector<TExcludeList>& list, const TPerson& p) {
  if (list.empty() || list.front().Typ == XNone) return false;
  for (const TExcludeList& e : list) {
    bool match = false;
    switch (e.Typ) {
      case XName: match = Contains(NameText(p), e.nach); break;
      case XRegNr: match = Contains(CodeText(p), e.nach); break;
      case XAdresse: match = Contains(AdrString(p.Adresse), e.nach); break;
      case XNone: break;
    }
    if (match) return true;
  }
  return false;
}

bool FakeMatches(const std::vector<TFakeList>& list, const TPerson& p) {
  if (p.Mailer == MNone || list.empty() || list.front().Typ == MNone) return false;
  for (const TFakeList& e : list) {
    if (e.Typ == p.Mailer && WildString(e.Nach, CodeText(p))) return true;
  }
  return false;
}

}  // namespace nachspur
