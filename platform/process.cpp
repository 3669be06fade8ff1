// Process start-up: the standard descriptors, SIGPIPE and SIGXFSZ.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace nachspur {

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is `fd` itself.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened < 0 || ::dup2(opened, fd) != fd) {
      // Without /dev/null a database opened later could land on standard output.
      std::_Exit(1);
    }
    ::close(opened);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A write beyond a file size limit (ulimit -f) then fails with EFBIG, a write error with
  // the file's name and the usual clean-up, instead of ending the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace nachspur
