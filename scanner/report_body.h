// The report body: the file <NAME>.ZE2 in AUTOEXEC that collects the findings of a run as it
// goes, and the bodies that interrupted runs left there, which this run delivers with its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

#include "scanner/autoexec_files.h"
#include "scanner/finding.h"

namespace nachspur {

// A part of the sequence to deliver: `size` bytes of `file` from its start, then `end`.
struct SequencePart {
  File* file;
  std::uint64_t size;
  std::string_view end;
};

// The body gets its name <NAME>.ZE2 before a byte is written and holds its lock until the
// run ends. A body that can be locked without waiting is therefore one that an interrupted
// run left behind: its findings are delivered by a later run, together with that run's own,
// and only then removed.
class ReportBody : public FindingSink {
 public:
  explicit ReportBody(Platform& os) : os_(os), files_(os) {}
  // A body that a run ending early (a run-time error) leaves empty is removed.
  ~ReportBody() override;
  ReportBody(const ReportBody&) = delete;
  ReportBody& operator=(const ReportBody&) = delete;

  // Creates the empty body file in `xpdir` + AUTOEXEC/, after the directory's stale files
  // are removed (AutoexecFiles::Open). A name that is taken is drawn again; a missing or
  // unwritable directory throws RunError.
  void Create(const std::string& xpdir);
  // With `has_output` (a message or an output file), takes the bodies that interrupted runs
  // left: every non-empty `.ZE2` (`.ze2` in a lower-case directory) of eight letters A to Y
  // that is the program's own and whose lock is free, and holds their locks until the run
  // ends. Their bytes stay where they are; the delivery sends them before this run's body.
  // Returns how many were taken; none without an output (they are left alone) or where
  // files cannot be locked.
  std::size_t TakeLeftOvers(bool has_output);

  // The finding's body lines; a group of the statistics is a point between two findings.
  void Add(const Finding& f, const FindingText& text) override;
  void Add(const GroupFinding& g, const FindingText& text) override;
  // Adds one body line (at most 255 characters, every control byte as a blank) and CR LF.
  // The lines wait until WriteThrough or BetweenFindings writes them, so that a finding
  // reaches the body whole, with one write call.
  void WriteLine(std::string_view cp437);
  // Writes the lines added so far into the body file: called before a person is stored,
  // so that a run that dies after the store has the person's findings in its body. A write
  // that fails cuts the body back to its length before these lines, so that it holds whole
  // findings only, and throws.
  void WriteThrough() override;
  // Cuts the body back to its length before the last WriteThrough: the person its lines
  // were about was not stored.
  void TakeBack() override { CutBack(before_); }
  // A point between two findings (of the statistics, which store no person): the lines
  // added so far are written where they have grown to 16 KB.
  void BetweenFindings();
  // True while lines wait for WriteThrough.
  bool has_lines() const { return !pending_.empty(); }
  // The body's length: the bytes written so far.
  std::uint64_t written() const { return written_; }
  // Cuts the body back to `length` (a length it had). A failure to cut leaves the body as it
  // is, and the error that ended the store is the one to report.
  void CutBack(std::uint64_t length);
  // Closes and removes the (empty) body file: the statistics were refused.
  void Discard();

  // The sequence to deliver: each taken left-over (oldest first, its last line completed to
  // CR LF), then this body.
  std::vector<SequencePart> Sequence();
  // Removes the taken left-overs, then the body: their findings are delivered.
  void RemoveDelivered();

  // The body's path; the error place of its writes names it as it is called then.
  const std::string& body_path() const { return body_path_; }
  // The eight letters of the body's name, which the message's names start from.
  const std::string& base() const { return base_; }
  AutoexecFiles& files() { return files_; }
  Platform& platform() { return os_; }

 private:
  struct LeftOver {
    std::int64_t mtime;
    std::string name;
    std::unique_ptr<File> file;  // holds the lock until the file is removed
  };

  void WritePending();

  Platform& os_;
  AutoexecFiles files_;
  std::string base_;       // the eight letters of the names
  std::string body_path_;  // path of the body file
  std::unique_ptr<File> f_;
  FileStatus own_;         // the body's device and inode
  bool locked_ = false;    // the body holds its lock (not where files cannot be locked)
  std::string pending_;    // body lines not yet written
  std::uint64_t written_ = 0;  // the body's length, of whole findings
  std::uint64_t before_ = 0;   // the length before the last WriteThrough
  std::vector<LeftOver> taken_;
};

}  // namespace nachspur
