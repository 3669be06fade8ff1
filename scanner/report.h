// The report: the body file <NAME>.ZE2 in the point software's AUTOEXEC directory that
// collects the findings during a run, and at the end the copy into the output file and
// the ZConnect message <NAME>.ZER that the point software imports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "base/text.h"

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

// The body file lives under its `.ZE2` name only while a run holds its lock: it is created
// under a work name, locked, and then renamed. A body under that name that can be locked
// without waiting is therefore one that an interrupted run left behind; the next run takes
// it into its own report, and removes it once that report has been delivered.
class ReportFiles {
 public:
  explicit ReportFiles(Platform& os) : os_(os), random_(os.RandomSeed()) {}
  ~ReportFiles();
  ReportFiles(const ReportFiles&) = delete;
  ReportFiles& operator=(const ReportFiles&) = delete;

  // Creates the empty body file in `xpdir` + AUTOEXEC/ (the directory found whatever its
  // case; names in lower case in a lower-case directory). A name that is taken is drawn
  // again; a missing or unwritable directory throws RunError.
  void Create(const std::string& xpdir);
  // Takes the bodies that interrupted runs left in the directory: every `.ZE2` (`.ze2` in
  // a lower-case directory) of eight letters A to Y whose lock is free, oldest first, and
  // holds their locks. With `read` their bytes are written at the start of this body (which
  // is still empty), so that they go wherever this run's findings go. Returns how many were
  // taken; none where files cannot be locked. The taken bodies are removed by Finish, after
  // this run's report has been delivered, and stay for the next run otherwise.
  std::size_t TakeLeftOvers(bool read);
  // Adds one body line (at most 255 characters) and CR LF.
  void WriteLine(std::string_view cp437);
  // Writes the lines added so far into the body file: called before a person is stored,
  // so that a run that dies after the store has the person's findings in its body.
  void WriteThrough() {
    if (!pending_.empty()) WritePending();
  }
  // The finishing steps: copy the body into the output file, and when a message is wanted
  // and the body holds at least 10 bytes, write the message under a temporary name and
  // rename it to <NAME>.ZER; then the body file and the taken left-overs are removed. A
  // failing step leaves them all for the next run.
  void Finish(const ScannerConfig& cfg, std::string_view subject);
  // Closes and removes the body file (statistics refused); taken left-overs stay.
  void Discard();

  const std::string& body_path() const { return Name; }
  // The path of the message written by Finish; empty when none was written.
  const std::string& message_path() const { return message_path_; }

 private:
  struct LeftOver {
    std::string path;
    std::unique_ptr<File> file;  // holds the lock until the file is removed
  };

  void WritePending();
  void CopyIntoBody(File& from);
  void RemoveBodyAndLeftOvers();
  std::string PathFor(const std::string& base, std::string_view ext) const;
  bool IsLeftOverName(const std::string& name) const;
  void WriteMessage(const ScannerConfig& cfg, std::string_view subject, std::uint64_t size);

  Platform& os_;
  RandomSource random_;  // draws the names of the body, the message and its work file
  std::string dir_;      // the AUTOEXEC directory, ending in '/'
  bool lower_ = false;  // the directory's name is in lower case
  std::string base_;    // the eight letters of the names
  std::string Name;     // path of the body file
  std::unique_ptr<File> f_;
  bool locked_ = false;  // the body holds its lock (not where files cannot be locked)
  std::string pending_;  // body lines not yet written
  std::vector<LeftOver> taken_;
  std::string message_path_;
};

}  // namespace nachspur
