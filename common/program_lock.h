// The lock of the program directory, taken before a program works on its database.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace nachspur {

class Console;

// Takes the lock of the program directory `dir`; when another program holds it, says so
// once ("- Datenbank wird gerade von einem anderen Programm benutzt, warte ...") and waits.
std::unique_ptr<DirectoryLock> LockProgramDirectory(Platform& os, Console& console,
                                                    const std::string& dir);

}  // namespace nachspur
