// The names, the locked creation and the ownership rules of the files in AUTOEXEC.
#include "scanner/autoexec_files.h"

#include <algorithm>
#include <utility>

#include "base/run_error.h"

#include "common/paths.h"

namespace nachspur {
namespace {

bool AllLowerCase(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// An empty work file, or a message of ours cut short: its header begins "EMP: " and has the
// program as its sender in the third line.
bool IsStaleWork(File& f) {
  if (f.Size() == 0) return true;
  std::string head(512, '\0');
  f.Seek(0);
  head.resize(f.Read(head.data(), head.size()));
  if (!head.starts_with("EMP: ")) return false;
  const std::size_t second = head.find("\r\n");
  const std::size_t third = second == std::string::npos ? second : head.find("\r\n", second + 2);
  if (third == std::string::npos) return false;
  return head.compare(third + 2, 23, "ABS: Nachspur@0:0/0.0\r\n") == 0;
}

}  // namespace

void DropUnfinished(File& f) {
  try {
    f.RemoveName();
    f.Close();
  } catch (const RunError&) {
  }
}

void AutoexecFiles::Open(const std::string& xpdir) {
  std::string found = FindCaseBlind(os_, xpdir, "AUTOEXEC");
  lower_ = AllLowerCase(found.substr(xpdir.size()));
  dir_ = found + "/";
  if (os_.IsDirectory(dir_)) {
    owner_ = os_.OwnershipOf(dir_).uid;
    RemoveStale();
  }
}

std::string AutoexecFiles::PathFor(const std::string& base, std::string_view ext) const {
  std::string name = base + std::string(ext);
  return dir_ + (lower_ ? LowerAscii(name) : name);
}

bool AutoexecFiles::IsOurName(const std::string& name, std::string_view ext) const {
  if (name.size() != 12) return false;
  const char first = lower_ ? 'a' : 'A';
  for (std::size_t k = 0; k < 8; ++k) {
    if (name[k] < first || name[k] >= first + 25) return false;
  }
  return name.substr(8) == (lower_ ? LowerAscii(std::string(ext)) : std::string(ext));
}

LockedNewFile AutoexecFiles::CreateLocked(std::string& base) {
  bool first = true;
  return CreateLockedFile(os_, [&] {
    if (!std::exchange(first, false)) base = NewBase();
    return PathFor(base, ".TMP");
  });
}

std::unique_ptr<File> AutoexecFiles::OpenOwn(const std::string& name, const FileStatus* except) {
  auto f = OpenUnheldOwnFile(os_, dir_ + name, owner_);
  if (!f || !except) return f;
  const FileStatus st = f->Status();
  return st.device == except->device && st.inode == except->inode ? nullptr : std::move(f);
}

void AutoexecFiles::RemoveStale() {
  for (const std::string& name : Names()) {
    const bool body = IsOurName(name, ".ZE2");
    if (!body && !IsOurName(name, ".TMP")) continue;
    auto f = OpenOwn(name, nullptr);
    if (f && (body ? f->Size() == 0 : IsStaleWork(*f))) f->RemoveName();
  }
}

}  // namespace nachspur
