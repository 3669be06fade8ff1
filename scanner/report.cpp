// The report body file and the ZConnect report message.
#include "scanner/report.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "persondata/config.h"
#include "base/console.h"
#include "platform/files.h"
#include "common/paths.h"
#include "base/cp437.h"
#include "base/run_error.h"
#include "base/text.h"

namespace nachspur {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::size_t kFlushAt = 16384;

bool AllLowerCase(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Removes a work file that will not be finished; its failure leaves it for a later run's
// clean-up and gives way to the error that ended the work.
void DropUnfinished(File& f) {
  try {
    f.RemoveName();
    f.Close();
  } catch (const RunError&) {
  }
}

}  // namespace

std::string ZERHeader(std::string_view brett, std::string_view subject, LocalDate date,
                      std::string_view mid_suffix) {
  std::string h;
  auto line = [&h](std::string_view a, std::string_view b = {}) {
    h.append(a).append(b).append(kCrLf);
  };
  line("EMP: /", brett);
  line("BET: ", subject);
  line("ABS: Nachspur@0:0/0.0");
  line("EDA: ", ZERO(date.year, 4) + ZERO(date.month, 2) + ZERO(date.day, 2) + "000000W+0");
  line("MID: ", std::string(kMessageIdBase) + " " + std::string(mid_suffix));
  line("ROT:");
  line("MAILER: ", kProgramVersion);
  line("Antwort-An: ", kReplyAddress);
  h += "LEN:";
  return h;
}

// A run that ends before its delivery keeps its findings in its body for the next run; a
// body without any is of no use to it.
ReportFiles::~ReportFiles() {
  if (!f_) return;
  try {
    if (f_->Size() == 0) f_->RemoveName();
  } catch (const RunError&) {
    // The body stays; the next run removes it as empty.
  }
}

std::string ReportFiles::PathFor(const std::string& base, std::string_view ext) const {
  std::string name = base + std::string(ext);
  return dir_ + (lower_ ? LowerAscii(name) : name);
}

// Eight letters A to Y and `ext`, both in the directory's case.
bool ReportFiles::IsOurName(const std::string& name, std::string_view ext) const {
  if (name.size() != 12) return false;
  const char first = lower_ ? 'a' : 'A';
  for (std::size_t k = 0; k < 8; ++k) {
    if (name[k] < first || name[k] >= first + 25) return false;
  }
  return name.substr(8) == (lower_ ? LowerAscii(std::string(ext)) : std::string(ext));
}

// A new work file <base>.TMP, created exclusively and locked at once; a name taken, or lost
// to another run's clean-up before the lock, is drawn anew.
ReportFiles::WorkFile ReportFiles::CreateLocked(std::string& base) {
  bool first = true;
  LockedNewFile f = CreateLockedFile(os_, [&] {
    if (!std::exchange(first, false)) base = UNIQUENAME(random_);
    return PathFor(base, ".TMP");
  });
  return {std::move(f.file), f.locked};
}

// The body gets its name only once it is locked, so that no other run takes it for a
// left-over; and before a byte is written, so that a kill leaves no findings under a work
// name.
void ReportFiles::Create(const std::string& xpdir) {
  std::string found = FindCaseBlind(os_, xpdir, "AUTOEXEC");
  lower_ = AllLowerCase(found.substr(xpdir.size()));
  dir_ = found + "/";
  if (os_.IsDirectory(dir_)) {
    owner_ = os_.OwnershipOf(dir_).uid;
    RemoveStale();
  }
  for (;;) {
    base_ = UNIQUENAME(random_);
    WorkFile w = CreateLocked(base_);
    body_path_ = PathFor(base_, ".ZE2");
    bool named = false;
    try {
      named = w.file->RenameNew(body_path_);
    } catch (const RunError&) {
      DropUnfinished(*w.file);
      throw;
    }
    if (named) {
      f_ = std::move(w.file);
      locked_ = w.locked;
      break;
    }
    w.file->RemoveName();
  }
  own_ = f_->Status();
  f_->RemoveOnSignalIfEmpty(true);
}

// The file `name` of the directory where it is the program's own: a regular file with one
// link, owned by the effective user or by the directory's owner, not this run's body, and
// locked here. nullptr otherwise, and for a file that a live run holds.
std::unique_ptr<File> ReportFiles::OpenOwn(const std::string& name) {
  auto f = OpenUnheldOwnFile(os_, dir_ + name, owner_);
  if (!f || !f_) return f;
  const FileStatus st = f->Status();
  return st.device == own_.device && st.inode == own_.inode ? nullptr : std::move(f);
}

namespace {

// An empty work file, or a message of ours cut short: its header begins "EMP: " and has the
// program as its sender in the third line.
bool IsStaleWork(File& f) {
  if (f.Size() == 0) return true;
  std::string head(512, '\0');
  f.Seek(0);
  head.resize(f.Read(head.data(), head.size()));
  if (!head.starts_with("EMP: ")) return false;
  const std::size_t second = head.find(kCrLf);
  const std::size_t third = second == std::string::npos ? second : head.find(kCrLf, second + 2);
  if (third == std::string::npos) return false;
  return head.compare(third + 2, 23, "ABS: Nachspur@0:0/0.0\r\n") == 0;
}

}  // namespace

void ReportFiles::RemoveStale() {
  for (const std::string& name : os_.ListDirectory(dir_)) {
    const bool body = IsOurName(name, ".ZE2");
    if (!body && !IsOurName(name, ".TMP")) continue;
    auto f = OpenOwn(name);
    if (f && (body ? f->Size() == 0 : IsStaleWork(*f))) f->RemoveName();
  }
}

std::size_t ReportFiles::TakeLeftOvers(bool has_output) {
  // Without locks a left-over cannot be told from the body of a run in progress; without an
  // output, a left-over waits for a run that has one.
  if (!locked_ || !has_output) return 0;
  const std::string own = body_path_.substr(dir_.size());
  for (std::string& name : os_.ListDirectory(dir_)) {
    if (name == own || !IsOurName(name, ".ZE2")) continue;
    auto f = OpenOwn(name);
    if (!f || f->Size() == 0) continue;
    const std::int64_t mtime = f->ModifiedTime();
    taken_.push_back({mtime, std::move(name), std::move(f)});
  }
  std::sort(taken_.begin(), taken_.end(), [](const LeftOver& a, const LeftOver& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  return taken_.size();
}

// A NUL of a record's text (the zero fill of a code) is written as the blank the screen
// shows for it, so that the body, and the output file and message made of it, are text
// for tools that stop at a NUL; every other control byte of a name or code from the network
// is a blank too, so that a look at the output file on a terminal runs no sequence a sender
// chose. The database keeps its bytes.
void ReportFiles::WriteLine(std::string_view cp437) {
  const std::size_t from = pending_.size();
  pending_.append(cp437.substr(0, 255));
  for (auto c = pending_.begin() + static_cast<std::ptrdiff_t>(from); c != pending_.end(); ++c) {
    *c = IsControlByte(static_cast<unsigned char>(*c)) ? ' ' : *c;
  }
  pending_.append(kCrLf);
}

void ReportFiles::BetweenFindings() {
  if (pending_.size() >= kFlushAt) WritePending();
}

// One write call inside a step: a terminating signal finds the lines all written or none.
void ReportFiles::WritePending() {
  const SignalStep step(os_);
  try {
    f_->Write(pending_.data(), pending_.size());
  } catch (const RunError&) {
    CutBack(written_);  // a short write leaves a part of a finding
    throw;
  }
  written_ += pending_.size();
  pending_.clear();
}

void ReportFiles::CutBack(std::uint64_t length) {
  pending_.clear();
  try {
    f_->Truncate(length);
    f_->Seek(length);
    written_ = length;
  } catch (const RunError&) {
  }
}

namespace {

// What completes the last line of `size` bytes of `f` to CR LF: nothing where it has one
// (or there are no bytes), LF after a CR, else CR LF (a killed run's last line).
std::string_view LineEnd(File& f, std::uint64_t size) {
  if (size == 0) return {};
  char tail[2];
  const std::size_t k = size >= 2 ? 2 : 1;
  f.Seek(size - k);
  f.ReadExact(tail, k);
  if (k == 2 && tail[0] == '\r' && tail[1] == '\n') return {};
  return tail[k - 1] == '\r' ? std::string_view("\n") : kCrLf;
}

// The files are read through the descriptors that hold their locks.
template <class Parts>
void CopySequence(const Parts& parts, File& to) {
  std::string buf(65536, '\0');
  for (const auto& p : parts) {
    p.file->Seek(0);
    for (std::uint64_t left = p.size; left > 0;) {
      const std::size_t n = p.file->Read(buf.data(), std::min<std::uint64_t>(left, buf.size()));
      if (n == 0) throw RunError(100, "read " + p.file->path());
      to.Write(buf.data(), n);
      left -= n;
    }
    if (!p.end.empty()) to.Write(p.end.data(), p.end.size());
  }
}

}  // namespace

std::vector<ReportFiles::Part> ReportFiles::Sequence() {
  std::vector<Part> parts;
  for (LeftOver& l : taken_) {
    const std::uint64_t size = l.file->Size();
    parts.push_back({l.file.get(), size, LineEnd(*l.file, size)});
  }
  parts.push_back({f_.get(), f_->Size(), {}});
  return parts;
}

void ReportFiles::Discard() {
  pending_.clear();
  f_->RemoveName();
  f_->Close();
  f_.reset();
  taken_.clear();
}

// The message comes first: written whole before the output file is touched, so that a
// message that cannot be written never has the output file get the same left-overs again
// at every later run.
void ReportFiles::Finish(const ScannerConfig& cfg, std::string_view subject, Console& console) {
  WriteThrough();
  const std::vector<Part> parts = Sequence();
  std::uint64_t size = 0;
  for (const Part& p : parts) size += p.size + p.end.size();
  std::unique_ptr<File> message;
  if (cfg.Mail && size >= 10) message = WriteMessage(cfg, subject, parts, size);
  Output output;
  if (!cfg.FOutput.empty()) {
    try {
      output = WriteOutput(cfg, parts, console);
    } catch (const RunError&) {
      if (message) DropUnfinished(*message);
      throw;
    }
  }
  // From the message's rename to the removal of what it delivered, a terminating signal
  // waits: before, it cuts the output file back and the bodies stay for the next run; after,
  // they are gone. Between the two it would leave the findings delivered and still in a body.
  SignalStep commit(os_);
  if (message) {
    try {
      PlaceMessage(*message);
    } catch (const RunError&) {
      output.CutBack();
      throw;
    }
  }
  output.Close();
  RemoveDelivered();
}

// Under a work name that the point software does not import, with the sequence copied byte
// for byte, so that it holds exactly the LEN: bytes; flushed, and kept open (and locked)
// until it is renamed.
std::unique_ptr<File> ReportFiles::WriteMessage(const ScannerConfig& cfg, std::string_view subject,
                                                const std::vector<Part>& parts,
                                                std::uint64_t size) {
  std::string base = base_;
  std::unique_ptr<File> out = CreateLocked(base).file;
  try {
    std::string head = ZERHeader(cfg.Brett, subject, os_.Today(), UNIQUEHex6(random_));
    head.append(std::to_string(size)).append(kCrLf).append(kCrLf);
    out->Write(head.data(), head.size());
    CopySequence(parts, *out);
    out->Sync();
  } catch (const RunError&) {
    DropUnfinished(*out);
    throw;
  }
  return out;
}

// Cuts an append back to the file's length before it; a failure leaves it as it is, and the
// error that ended the delivery is the one to report.
void ReportFiles::Output::CutBack() {
  if (!file || !before) return;
  try {
    file->Truncate(*before);
  } catch (const RunError&) {
  }
}

void ReportFiles::Output::Close() {
  if (!file) return;
  if (before) file->CutBackOnSignal(std::nullopt);
  file->Close();
}

// Replaced, or with DATEIAPPEND appended at the end found under the file's lock: runs of
// other program directories that share the output file (through the configuration in the
// point directory) write it in turn, each its whole sequence. An append that fails, or that
// a terminating signal ends before the message is in place, is cut back to that end, so that
// the next run's delivery does not follow a part of the same sequence and what another run
// appended before stays; the signal's clean-up cuts back while the lock is still held. A FIFO
// or a device is written where it stands; where the file system cannot lock, the end is the
// one found at the open.
ReportFiles::Output ReportFiles::WriteOutput(const ScannerConfig& cfg,
                                             const std::vector<Part>& parts, Console& console) {
  Output out{OpenLockedOutput(cfg.FOutput, console), std::nullopt};
  File& f = *out.file;
  if (f.IsRegular()) {
    const std::uint64_t end = f.Size();
    if (cfg.FAppend) {
      out.before = end;
      f.Seek(end);
      f.CutBackOnSignal(end);
    } else {
      if (end > 0) f.Truncate(0);
      f.Seek(0);
    }
  }
  try {
    CopySequence(parts, f);
  } catch (const RunError&) {
    out.CutBack();
    throw;
  }
  return out;
}

// The output file, open and, where it is a file on a disk, locked. Where another run holds
// the lock this one says so once and waits; where the name leads to another file once the
// lock is had (the file was replaced meanwhile), that one is opened.
std::unique_ptr<File> ReportFiles::OpenLockedOutput(const std::string& path, Console& console) {
  for (bool said = false;;) {
    std::unique_ptr<File> f = os_.OpenOutput(path);
    if (!f->IsRegular()) return f;
    FileLock lock = f->TryLockExclusive();
    if (lock == FileLock::kBusy) {
      if (!said) {
        console.WriteLine(
            "- Ausgabedatei wird gerade von einem anderen Programm benutzt, warte ...");
        console.Flush();
        said = true;
      }
      lock = f->WaitLockExclusive();
    }
    if (lock != FileLock::kBusy) return f;
  }
}

// <NAME>.ZER, or another name where that is taken: a message is never replaced.
void ReportFiles::PlaceMessage(File& message) {
  std::string target = PathFor(base_, ".ZER");
  try {
    while (!message.RenameNew(target)) target = PathFor(UNIQUENAME(random_), ".ZER");
  } catch (const RunError&) {
    DropUnfinished(message);
    throw;
  }
  message_path_ = target;
  message.Close();
}

// Each only while its name still leads to the file locked here; a name another run removed
// meanwhile is no error.
void ReportFiles::RemoveDelivered() {
  for (LeftOver& l : taken_) {
    l.file->RemoveName();
    l.file->Close();
  }
  taken_.clear();
  f_->RemoveName();
  f_->Close();
  f_.reset();
}

}  // namespace nachspur
