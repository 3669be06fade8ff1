// The work files with random names in the program directory, and the removal of stale ones.
#include "persondata/stale_work_files.h"

#include "base/run_error.h"

#include "platform/files.h"

#include "common/program_lock.h"

#include "persondata/database.h"
#include "persondata/person.h"

namespace nachspur {
namespace {

// Enough of a listing to hold several of its lines.
constexpr std::size_t kHeadSize = 4096;

// Bytes that a listing never holds inside a line: the line ends, Ctrl-Z and NUL are
// written as blanks.
bool NeverInListingLine(char c) { return c == '\r' || c == '\n' || c == '\x1A' || c == '\0'; }

bool FitsListingLine(std::string_view line, bool complete) {
  for (char c : line) {
    if (NeverInListingLine(c)) return false;
  }
  constexpr std::size_t kOpen = kListingNameColumns;
  constexpr std::size_t kEnd = kListingNameColumns + 1 + kListingAddressColumns;
  if (line.size() > kOpen && line[kOpen] != '(') return false;
  if (line.size() > kEnd && line[kEnd] != ' ') return false;
  return !complete || line.size() >= kEnd;
}

// Whole lines of a listing, and after the last one at most the start of another (the head
// ends there, or a full disk cut the listing).
bool IsListing(std::string_view head) {
  bool lines = false;
  std::size_t at = 0;
  for (std::size_t end; (end = head.find("\r\n", at)) != std::string_view::npos; at = end + 2) {
    if (!FitsListingLine(head.substr(at, end - at), true)) return false;
    lines = true;
  }
  std::string_view rest = head.substr(at);
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  return lines && FitsListingLine(rest, false);
}

bool HoldsWorkFileContent(File& f) {
  std::string head(kHeadSize, '\0');
  f.Seek(0);
  head.resize(f.Read(head.data(), head.size()));
  return IsWorkFileContent(head);
}

// The refusals of a removal, as the platform reports them: no write access to the
// directory or an immutable file (5), a read-only file system (150).
bool RemovalRefused(const RunError& e) { return e.code() == 5 || e.code() == 150; }

}  // namespace

bool IsWorkFileName(std::string_view name) {
  if (name.size() != 12 || name.substr(8) != ".TMP") return false;
  for (char c : name.substr(0, 8)) {
    if (c < 'A' || c > 'Y') return false;
  }
  return true;
}

bool IsWorkFileContent(std::string_view head) {
  if (head.empty()) return true;
  if (head.size() >= kPersonSize &&
      IsCurrentVersionRecord(DecodePerson(reinterpret_cast<const unsigned char*>(head.data())))) {
    return true;
  }
  return IsListing(head);
}

// Read through the descriptor that holds the lock, and removed only where the name still
// leads to the file locked.
void RemoveStaleWorkFiles(Platform& os, const std::string& dir) {
  for (const std::string& name : os.ListDirectory(dir)) {
    if (!IsWorkFileName(name)) continue;
    auto f = OpenUnheldOwnFile(os, dir + name);
    if (!f || !HoldsWorkFileContent(*f)) continue;
    try {
      f->RemoveName();
    } catch (const RunError& e) {
      if (!RemovalRefused(e)) throw;
    }
    f->Close();
  }
}

std::unique_ptr<DirectoryLock> LockProgramDirectoryAndSweep(Platform& os, Console& console,
                                                            const std::string& dir) {
  auto lock = LockProgramDirectory(os, console, dir);
  RemoveStaleWorkFiles(os, dir);
  const std::string beside_database = DirectoryOf(DatabasePath(os, dir));
  if (beside_database != dir) RemoveStaleWorkFiles(os, beside_database);
  return lock;
}

}  // namespace nachspur
