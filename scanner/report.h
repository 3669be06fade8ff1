// The report: the body file <NAME>.ZE2 in the point software's AUTOEXEC directory that
// collects the findings during a run, and at the end the copy into the output file and
// the ZConnect message <NAME>.ZER that the point software imports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "base/text.h"

namespace nachspur {

class Console;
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

// The files of the report in AUTOEXEC. Each is created under a work name <NAME>.TMP and
// locked at once; the body gets its name <NAME>.ZE2 before a byte is written and holds its
// lock until the run ends, the message is renamed to <NAME>.ZER when complete. A body that
// can be locked without waiting is therefore one that an interrupted run left behind: its
// findings are delivered by a later run, together with that run's own, and only then removed.
// Only the program's own files count: regular files with one link, owned by the effective
// user or by the owner of AUTOEXEC, that can be locked; anything else under such a name is
// neither read nor removed.
class ReportFiles {
 public:
  explicit ReportFiles(Platform& os) : os_(os), random_(os.RandomSeed()) {}
  // A body that a run ending early (a run-time error) leaves empty is removed.
  ~ReportFiles();
  ReportFiles(const ReportFiles&) = delete;
  ReportFiles& operator=(const ReportFiles&) = delete;

  // Creates the empty body file in `xpdir` + AUTOEXEC/ (the directory found whatever its
  // case; names in lower case in a lower-case directory). First removes the empty bodies
  // and the stale work files there (empty, or a message cut short) that are the program's
  // own. A name that is taken is drawn again; a missing or unwritable directory throws
  // RunError.
  void Create(const std::string& xpdir);
  // With `has_output` (a message or an output file), takes the bodies that interrupted runs
  // left: every non-empty `.ZE2` (`.ze2` in a lower-case directory) of eight letters A to Y
  // that is the program's own and whose lock is free, and holds their locks until the run
  // ends. Their bytes stay where they are; Finish delivers them before this run's body.
  // Returns how many were taken; none without an output (they are left alone) or where
  // files cannot be locked.
  std::size_t TakeLeftOvers(bool has_output);
  // Adds one body line (at most 255 characters, every control byte as a blank) and CR LF.
  // The lines wait until WriteThrough or BetweenFindings writes them, so that a finding
  // reaches the body whole, with one write call.
  void WriteLine(std::string_view cp437);
  // Writes the lines added so far into the body file: called before a person is stored,
  // so that a run that dies after the store has the person's findings in its body. A write
  // that fails cuts the body back to its length before these lines, so that it holds whole
  // findings only, and throws.
  void WriteThrough() {
    if (!pending_.empty()) WritePending();
  }
  // A point between two findings (of the statistics, which store no person): the lines
  // added so far are written where they have grown to 16 KB.
  void BetweenFindings();
  // True while lines wait for WriteThrough.
  bool has_lines() const { return !pending_.empty(); }
  // The body's length: the bytes written so far.
  std::uint64_t written() const { return written_; }
  // Cuts the body back to `length` (a length it had): the findings written after it are
  // about a person whose store failed. A failure to cut leaves the body as it is, and the
  // error that ended the store is the one to report.
  void CutBack(std::uint64_t length);
  // Delivers the sequence: each taken left-over (oldest first, its last line completed to
  // CR LF), then this run's body. When a message is wanted and the sequence holds at least
  // 10 bytes, the message is written whole under its work name; then the output file gets
  // the sequence under the file's own lock (an append that fails is cut back); then the
  // message is renamed to <NAME>.ZER and the output file's lock let go; then the left-overs
  // and the body are removed. A failing step leaves the left-overs and the body for the
  // next run. A run that waits for the output file's lock says so once on `console`.
  void Finish(const ScannerConfig& cfg, std::string_view subject, Console& console);
  // Closes and removes the (empty) body file: the statistics were refused.
  void Discard();

  // The body's path; the error place of its writes names it as it is called then.
  const std::string& body_path() const { return body_path_; }
  // The path of the message written by Finish; empty when none was written.
  const std::string& message_path() const { return message_path_; }

 private:
  struct LeftOver {
    std::int64_t mtime;
    std::string name;
    std::unique_ptr<File> file;  // holds the lock until the file is removed
  };
  // A part of the sequence to deliver: `size` bytes of `file` from its start, then `end`.
  struct Part {
    File* file;
    std::uint64_t size;
    std::string_view end;
  };
  struct WorkFile {
    std::unique_ptr<File> file;
    bool locked;
  };
  // The output file while it is delivered to, holding its lock: with `before`, the length
  // it is cut back to where the delivery fails before the message is in place.
  struct Output {
    std::unique_ptr<File> file;
    std::optional<std::uint64_t> before;
    void CutBack();
    void Close();
  };

  void WritePending();
  std::string PathFor(const std::string& base, std::string_view ext) const;
  bool IsOurName(const std::string& name, std::string_view ext) const;
  WorkFile CreateLocked(std::string& base);
  std::unique_ptr<File> OpenOwn(const std::string& name);
  void RemoveStale();
  std::vector<Part> Sequence();
  std::unique_ptr<File> WriteMessage(const ScannerConfig& cfg, std::string_view subject,
                                     const std::vector<Part>& parts, std::uint64_t size);
  Output WriteOutput(const ScannerConfig& cfg, const std::vector<Part>& parts, Console& console);
  std::unique_ptr<File> OpenLockedOutput(const std::string& path, Console& console);
  void PlaceMessage(File& message);
  void RemoveDelivered();

  Platform& os_;
  RandomSource random_;  // draws the names of the body, the message and its work file
  std::string dir_;      // the AUTOEXEC directory, ending in '/'
  bool lower_ = false;   // the directory's name is in lower case
  std::uint32_t owner_ = 0;  // the owner of the directory
  std::string base_;     // the eight letters of the names
  std::string body_path_;  // path of the body file
  std::unique_ptr<File> f_;
  FileStatus own_;       // the body's device and inode
  bool locked_ = false;  // the body holds its lock (not where files cannot be locked)
  std::string pending_;  // body lines not yet written
  std::uint64_t written_ = 0;  // the body's length, of whole findings
  std::vector<LeftOver> taken_;
  std::string message_path_;
};

}  // namespace nachspur
