// The parts of the file interface that need no operating-system call.
#include "platform/platform.h"

#include "base/run_error.h"

namespace nachspur {

void File::ReadExact(void* buf, std::size_t n) {
  if (Read(buf, n) != n) throw RunError(100, "read " + path());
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
