// The parts of the file interface that need no operating-system call.
#include "platform/platform.h"

#include "base/run_error.h"

namespace nachspur {

void File::ReadExact(void* buf, std::size_t n) {
  if (Read(buf, n) != n) throw RunError(100, "read " + path());
}

}  // namespace nachspur
