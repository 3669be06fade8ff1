// The lock of the program directory, with the message of a program that waits for it.
#include "common/program_lock.h"

#include "base/console.h"

#include "common/paths.h"

namespace nachspur {

std::unique_ptr<DirectoryLock> LockProgramDirectory(Platform& os, Console& console,
                                                    const std::string& dir) {
  // The lock is taken on the directory itself, just before the database is created in it:
  // a program directory in the user's data directory is made here, on its first use.
  MakeMissingDataDirectory(os, dir);
  if (auto lock = os.TryLock(dir)) return lock;
  console.WriteLine("- Datenbank wird gerade von einem anderen Programm benutzt, warte ...");
  console.Flush();
  return os.WaitLock(dir);
}

}  // namespace nachspur
