// The report: the body file <NAME>.ZE2 in the point software's AUTOEXEC directory that
// collects the findings during a run, and at the end the copy into the output file and
// the ZConnect message <NAME>.ZER that the point software imports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/platform.h"

namespace nachspur {

struct ScannerConfig;

// The two fixed texts of the message header: the base of the message id (a node address
// zone:net/node) and the address replies go to (a name and a point address, user@system).
inline constexpr std::string_view kMessageIdBase = "0:0/0";
inline constexpr std::string_view kReplyAddress = "Nachspur-Betreuer@0:0/0.1";

inline constexpr std::string_view kSubjectScan = "Faker gefunden?";
inline constexpr std::string_view kSubjectStatistik = "Fakerkomplettliste";

// Header lines 1 to 8, each with CR LF, then "LEN:" without the number. A header longer
// than 255 characters (a very long board) is kept whole.
std::string ZERHeader(std::string_view brett, std::string_view subject, LocalDate date,
                      std::string_view mid_suffix);

class ReportFiles {
 public:
  explicit ReportFiles(Platform& os) : os_(os) {}
  ~ReportFiles();
  ReportFiles(const ReportFiles&) = delete;
  ReportFiles& operator=(const ReportFiles&) = delete;

  // Creates the empty body file in `xpdir` + AUTOEXEC/ (the directory found whatever its
  // case; names in lower case in a lower-case directory). A name that is taken is drawn
  // again; a missing or unwritable directory throws RunError.
  void Create(const std::string& xpdir);
  // Writes one body line (at most 255 characters) and CR LF.
  void WriteLine(std::string_view cp437);
  // The finishing steps: close the body, copy it into the output file, and when a message
  // is wanted and the body holds at least 10 bytes, write the message under a temporary
  // name and rename it to <NAME>.ZER; the body file is removed.
  void Finish(const ScannerConfig& cfg, std::string_view subject);
  // Closes and removes the body file (statistics refused).
  void Discard();

  const std::string& body_path() const { return Name; }
  // The path of the message written by Finish; empty when none was written.
  const std::string& message_path() const { return message_path_; }

 private:
  void Flush();
  void CloseBody();
  std::string PathFor(const std::string& base, std::string_view ext) const;
  void WriteMessage(const ScannerConfig& cfg, std::string_view subject, std::uint64_t size);

  Platform& os_;
  std::string dir_;     // the AUTOEXEC directory, ending in '/'
  bool lower_ = false;  // the directory's name is in lower case
  std::string base_;    // the eight letters of the names
  std::string Name;     // path of the body file
  std::unique_ptr<File> f_;
  std::string pending_;  // body bytes not yet written
  std::string message_path_;
};

}  // namespace nachspur
