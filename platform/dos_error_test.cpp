/*
 * Checks a table of errno values against the DOS error numbers DosErrorFromErrno gives for them;
 * ENOENT stands there twice, because missing_dir decides between 2 and 3.
 */
#include "platform/dos_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace nachspur {
namespace {

TEST(DosErrorTest, ErrnoMapsByMeaning) {
  struct Case { int err; bool missing_dir; int want; };
  const Case kCases[] = {
      {ENOENT, false, 2}, {ENOENT, true, 3}, {ENOTDIR, false, 3}, {ENAMETOOLONG, false, 3},
      {EACCES, false, 5}, {EPERM, false, 5},  {EISDIR, false, 5},  {EMFILE, false, 4},
      {ENFILE, false, 4}, {EBADF, false, 6},  {ENOMEM, false, 203}, {EXDEV, false, 17},
      {EROFS, false, 150}, {ENOSPC, false, 101}, {ENXIO, false, 5},  {EFBIG, false, 101},
      {EDQUOT, false, 101}, {EPIPE, false, 101},
  };
  // A mismatch doesn't stop the loop, so the errno is printed to tell the rows apart.
  for (const Case& c : kCases) EXPECT_EQ(DosErrorFromErrno(c.err, c.missing_dir), c.want) << c.err;
}

}  // namespace
}  // namespace nachspur
