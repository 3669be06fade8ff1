// Preloaded into the real programs by the reliability tests: flock fails as it fails on a file
// system that cannot lock.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
