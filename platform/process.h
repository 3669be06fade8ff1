// What every program does first, before it opens any file or reads the environment.
#pragma once

namespace nachspur {

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were closed), so that
// no file the program opens later can become its standard output, and ignores SIGPIPE, so
// that a reader of standard output that has gone is seen as a failed write, not a death, and
// SIGXFSZ, so that a file size limit fails the write (EFBIG) instead of ending the program.
// SIGINT, SIGTERM and SIGHUP are taken over by the platform once the run has work files or
// a lock (platform/work_files.h).
void PrepareProcess();

}  // namespace nachspur
