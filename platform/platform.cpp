// The parts of the file interface that need no operating-system call.
#include "platform/platform.h"

#include "base/run_error.h"

namespace nachspur {

void File::ReadExact(void* buf, std::size_t n) {
  if (Read(buf, n) != n) throw RunError(100, "read " + path());
}

std::size_t File::ReadAt(void* buf, std::size_t n, std::uint64_t pos) {
  (void)buf;
  (void)n;
  throw RunError(5, "read " + path() + " at " + std::to_string(pos));
}

// A file without an append of its own (a stand-in of a test) writes where its size ends.
std::uint64_t File::Append(const void* buf, std::size_t n) {
  const std::uint64_t at = Size();
  Seek(at);
  Write(buf, n);
  return at;
}

FileStatus File::Status() {
  FileStatus s;
  s.size = Size();
  return s;
}

bool File::RenameNew(const std::string& to) {
  throw RunError(5, "rename " + path() + " to " + to);
}

void File::Truncate(std::uint64_t length) {
  throw RunError(5, "truncate " + path() + " to " + std::to_string(length));
}

}  // namespace nachspur
