// The report body file: its creation, its writes, and the left-overs it is delivered with.
#include "scanner/report_body.h"

#include <algorithm>
#include <utility>

#include "base/cp437.h"
#include "base/run_error.h"

#include "scanner/finding_lines.h"

namespace nachspur {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::size_t kFlushAt = 16384;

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

}  // namespace

// A run that ends before its delivery keeps its findings in its body for the next run; a
// body without any is of no use to it.
ReportBody::~ReportBody() {
  if (!f_) return;
  try {
    if (f_->Size() == 0) f_->RemoveName();
  } catch (const RunError&) {
    // The body stays; the next run removes it as empty.
  }
}

// The body gets its name only once it is locked, so that no other run takes it for a
// left-over; and before a byte is written, so that a kill leaves no findings under a work
// name.
void ReportBody::Create(const std::string& xpdir) {
  files_.Open(xpdir);
  for (;;) {
    base_ = files_.NewBase();
    LockedNewFile w = files_.CreateLocked(base_);
    body_path_ = files_.PathFor(base_, ".ZE2");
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

std::size_t ReportBody::TakeLeftOvers(bool has_output) {
  // Without locks a left-over cannot be told from the body of a run in progress; without an
  // output, a left-over waits for a run that has one.
  if (!locked_ || !has_output) return 0;
  const std::string own = body_path_.substr(files_.dir().size());
  for (std::string& name : files_.Names()) {
    if (name == own || !files_.IsOurName(name, ".ZE2")) continue;
    auto f = files_.OpenOwn(name, f_ ? &own_ : nullptr);
    if (!f || f->Size() == 0) continue;
    const std::int64_t mtime = f->ModifiedTime();
    taken_.push_back({mtime, std::move(name), std::move(f)});
  }
  std::sort(taken_.begin(), taken_.end(), [](const LeftOver& a, const LeftOver& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  return taken_.size();
}

void ReportBody::Add(const Finding&, const FindingText& text) {
  text.ForEach(LinesFor::kBody, [this](std::string_view line) { WriteLine(line); });
}

// Each group of the statistics is one finding: the body is written between them only.
void ReportBody::Add(const GroupFinding&, const FindingText& text) {
  BetweenFindings();
  text.ForEach(LinesFor::kBody, [this](std::string_view line) { WriteLine(line); });
}

// A NUL of a record's text (the zero fill of a code) is written as the blank the screen
// shows for it, so that the body, and the output file and message made of it, are text
// for tools that stop at a NUL; every other control byte of a name or code from the network
// is a blank too, so that a look at the output file on a terminal runs no sequence a sender
// chose. The database keeps its bytes.
void ReportBody::WriteLine(std::string_view cp437) {
  const std::size_t from = pending_.size();
  pending_.append(cp437.substr(0, 255));
  for (auto c = pending_.begin() + static_cast<std::ptrdiff_t>(from); c != pending_.end(); ++c) {
    *c = IsControlByte(static_cast<unsigned char>(*c)) ? ' ' : *c;
  }
  pending_.append(kCrLf);
}

void ReportBody::WriteThrough() {
  before_ = written_;
  if (!pending_.empty()) WritePending();
}

void ReportBody::BetweenFindings() {
  if (pending_.size() >= kFlushAt) WritePending();
}

// One write call inside a step: a terminating signal finds the lines all written or none.
void ReportBody::WritePending() {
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

void ReportBody::CutBack(std::uint64_t length) {
  pending_.clear();
  try {
    f_->Truncate(length);
    f_->Seek(length);
    written_ = length;
  } catch (const RunError&) {
  }
}

void ReportBody::Discard() {
  pending_.clear();
  f_->RemoveName();
  f_->Close();
  f_.reset();
  taken_.clear();
}

std::vector<SequencePart> ReportBody::Sequence() {
  std::vector<SequencePart> parts;
  for (LeftOver& l : taken_) {
    const std::uint64_t size = l.file->Size();
    parts.push_back({l.file.get(), size, LineEnd(*l.file, size)});
  }
  parts.push_back({f_.get(), f_->Size(), {}});
  return parts;
}

// Each only while its name still leads to the file locked here; a name another run removed
// meanwhile is no error.
void ReportBody::RemoveDelivered() {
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
