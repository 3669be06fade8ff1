// The report body file and the ZConnect report message.
#include "scanner/report.h"

#include <algorithm>

#include "persondata/config.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/run_error.h"
#include "support/text.h"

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

void ReportFiles::Create(const std::string& xpdir) {
  std::string found = FindCaseBlind(os_, xpdir, "AUTOEXEC");
  lower_ = AllLowerCase(found.substr(xpdir.size()));
  dir_ = found + "/";
  for (;;) {
    base_ = UNIQUENAME();
    if (exist(os_, PathFor(base_, ".ZER"))) continue;
    Name = PathFor(base_, ".ZE2");
    f_ = os_.CreateNew(Name);
    if (f_) return;
  }
}

void ReportFiles::WriteLine(std::string_view cp437) {
  pending_.append(cp437.substr(0, 255)).append(kCrLf);
  if (pending_.size() >= kFlushAt) Flush();
}

void ReportFiles::Flush() {
  if (!f_ || pending_.empty()) return;
  f_->Write(pending_.data(), pending_.size());
  pending_.clear();
}

void ReportFiles::CloseBody() {
  Flush();
  if (f_) f_->Close();
  f_.reset();
}

void ReportFiles::Discard() {
  CloseBody();
  Del(os_, Name);
}

void ReportFiles::Finish(const ScannerConfig& cfg, std::string_view subject) {
  CloseBody();
  if (!cfg.FOutput.empty()) FCopy(os_, Name, cfg.FOutput, cfg.FAppend);
  if (!cfg.Mail) {
    Del(os_, Name);
    return;
  }
  std::uint64_t size = os_.Open(Name, OpenMode::kRead)->Size();
  if (size < 10) {
    Del(os_, Name);
    return;
  }
  WriteMessage(cfg, subject, size);
}

// The message appears under its final name only when complete: it is written under a
// name the point software does not import and renamed at the end.
void ReportFiles::WriteMessage(const ScannerConfig& cfg, std::string_view subject,
                               std::uint64_t size) {
  std::string tmp;
  std::unique_ptr<File> out;
  for (std::string base = base_; !out; base = UNIQUENAME()) {
    tmp = PathFor(base, ".TMP");
    out = os_.CreateNew(tmp);
  }
  std::string head = ZERHeader(cfg.Brett, subject, os_.Today(), UNIQUEHex6());
  head.append(std::to_string(size)).append(kCrLf).append(kCrLf);
  out->Write(head.data(), head.size());
  // The body is copied byte for byte, so the message holds exactly the LEN: bytes.
  auto in = os_.Open(Name, OpenMode::kRead);
  std::string buf(65536, '\0');
  while (std::size_t n = in->Read(buf.data(), buf.size())) out->Write(buf.data(), n);
  in->Close();
  Del(os_, Name);
  out->Close();
  std::string target = PathFor(base_, ".ZER");
  while (exist(os_, target)) target = PathFor(UNIQUENAME(), ".ZER");
  os_.Replace(tmp, target);
  message_path_ = target;
}

}  // namespace nachspur
