// The report body file and the ZConnect report message.
#include "scanner/report.h"

#include <algorithm>
#include <vector>

#include "persondata/config.h"
#include "platform/files.h"
#include "common/paths.h"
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

ReportFiles::~ReportFiles() = default;

std::string ReportFiles::PathFor(const std::string& base, std::string_view ext) const {
  std::string name = base + std::string(ext);
  return dir_ + (lower_ ? LowerAscii(name) : name);
}

// The body is locked before it gets its name, so that no other run can take it for a
// left-over while this one writes it.
void ReportFiles::Create(const std::string& xpdir) {
  std::string found = FindCaseBlind(os_, xpdir, "AUTOEXEC");
  lower_ = AllLowerCase(found.substr(xpdir.size()));
  dir_ = found + "/";
  for (;;) {
    base_ = UNIQUENAME(random_);
    Name = PathFor(base_, ".ZE2");
    if (exist(os_, PathFor(base_, ".ZER")) || exist(os_, Name)) continue;
    const std::string work = PathFor(base_, ".TMP");
    f_ = os_.CreateNew(work);
    if (!f_) continue;
    const FileLock lock = f_->TryLockExclusive();
    if (lock == FileLock::kBusy) {  // someone holds a file made a moment ago: not ours
      f_.reset();
      os_.Remove(work);
      continue;
    }
    locked_ = lock == FileLock::kLocked;
    os_.Rename(work, Name);
    return;
  }
}

bool ReportFiles::IsLeftOverName(const std::string& name) const {
  if (name.size() != 12) return false;
  const char first = lower_ ? 'a' : 'A';
  for (std::size_t k = 0; k < 8; ++k) {
    if (name[k] < first || name[k] >= first + 25) return false;
  }
  return name.compare(8, 4, lower_ ? ".ze2" : ".ZE2") == 0;
}

std::size_t ReportFiles::TakeLeftOvers(bool read) {
  // Without locks a left-over cannot be told from the body of a run in progress.
  if (!locked_) return 0;
  struct Candidate {
    std::int64_t mtime;
    std::string name;
    std::unique_ptr<File> file;
  };
  std::vector<Candidate> found;
  const std::string own = Name.substr(dir_.size());
  for (std::string& name : os_.ListDirectory(dir_)) {
    if (name == own || !IsLeftOverName(name)) continue;
    auto f = os_.TryOpenRead(dir_ + name);
    if (!f) continue;  // removed meanwhile
    const std::int64_t mtime = f->ModifiedTime();
    found.push_back({mtime, std::move(name), std::move(f)});
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  for (Candidate& c : found) {
    if (c.file->TryLockExclusive() != FileLock::kLocked) continue;  // a running program's
    if (read) CopyIntoBody(*c.file);
    taken_.push_back({dir_ + c.name, std::move(c.file)});
  }
  return taken_.size();
}

// A left-over's bytes as they are; a last line that the interrupted run left without its
// end gets one, so that the lines after it stay lines of their own.
void ReportFiles::CopyIntoBody(File& from) {
  WriteThrough();
  std::string buf(65536, '\0');
  std::string tail;  // the last two bytes copied
  while (std::size_t n = from.Read(buf.data(), buf.size())) {
    f_->Write(buf.data(), n);
    tail.append(buf, n > 2 ? n - 2 : 0, std::min<std::size_t>(n, 2));
    if (tail.size() > 2) tail.erase(0, tail.size() - 2);
  }
  if (tail.empty() || tail.ends_with(kCrLf)) return;
  const std::string_view end = tail.back() == '\r' ? std::string_view("\n") : kCrLf;
  f_->Write(end.data(), end.size());
}

void ReportFiles::WriteLine(std::string_view cp437) {
  pending_.append(cp437.substr(0, 255)).append(kCrLf);
  if (pending_.size() >= kFlushAt) WritePending();
}

void ReportFiles::WritePending() {
  f_->Write(pending_.data(), pending_.size());
  pending_.clear();
}

// The body goes first: should the run die before the left-overs are removed, only their
// lines come twice, not the whole report.
void ReportFiles::RemoveBodyAndLeftOvers() {
  Del(os_, Name);
  f_->Close();
  f_.reset();
  for (LeftOver& l : taken_) {
    Del(os_, l.path);
    l.file->Close();
  }
  taken_.clear();
}

void ReportFiles::Discard() {
  pending_.clear();
  Del(os_, Name);
  f_->Close();
  f_.reset();
  taken_.clear();
}

void ReportFiles::Finish(const ScannerConfig& cfg, std::string_view subject) {
  WriteThrough();
  if (!cfg.FOutput.empty()) FCopy(os_, Name, cfg.FOutput, cfg.FAppend);
  if (!cfg.Mail) {
    RemoveBodyAndLeftOvers();
    return;
  }
  const std::uint64_t size = f_->Size();
  if (size < 10) {
    RemoveBodyAndLeftOvers();
    return;
  }
  WriteMessage(cfg, subject, size);
}

// The message appears under its final name only when complete: it is written under a
// name the point software does not import, flushed and renamed at the end; the body is
// removed only after that.
void ReportFiles::WriteMessage(const ScannerConfig& cfg, std::string_view subject,
                               std::uint64_t size) {
  std::string tmp;
  std::unique_ptr<File> out;
  for (std::string base = base_; !out; base = UNIQUENAME(random_)) {
    tmp = PathFor(base, ".TMP");
    out = os_.CreateNew(tmp);
  }
  std::string head = ZERHeader(cfg.Brett, subject, os_.Today(), UNIQUEHex6(random_));
  head.append(std::to_string(size)).append(kCrLf).append(kCrLf);
  out->Write(head.data(), head.size());
  // The body is copied byte for byte, so the message holds exactly the LEN: bytes.
  auto in = os_.Open(Name, OpenMode::kRead);
  std::string buf(65536, '\0');
  while (std::size_t n = in->Read(buf.data(), buf.size())) out->Write(buf.data(), n);
  in->Close();
  out->Close();
  std::string target = PathFor(base_, ".ZER");
  while (exist(os_, target)) target = PathFor(UNIQUENAME(random_), ".ZER");
  os_.Replace(tmp, target);
  message_path_ = target;
  RemoveBodyAndLeftOvers();
}

}  // namespace nachspur
