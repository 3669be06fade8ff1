// Work files of the database tool: fresh files under random names in the program directory.
#pragma once

#include <memory>
#include <string>

#include "support/platform.h"

namespace nachspur {

// Creates dir + UNIQUENAME() + ".TMP" with O_EXCL, drawing a new name while one is taken,
// so that no existing file, and no link planted under such a name, is ever opened.
std::unique_ptr<File> CreateWorkFile(Platform& os, const std::string& dir);

}  // namespace nachspur
