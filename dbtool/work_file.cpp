// Work files of the database tool under random names.
#include "dbtool/work_file.h"

#include "support/text.h"

namespace nachspur {

std::unique_ptr<File> CreateWorkFile(Platform& os, const std::string& dir) {
  for (;;) {
    if (auto f = os.CreateNew(dir + UNIQUENAME() + ".TMP")) return f;
  }
}

}  // namespace nachspur
