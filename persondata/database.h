// The database file: record 0 is the version record, persons follow at 41 * n.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "persondata/person.h"
#include "base/outcome.h"
#include "platform/platform.h"

namespace nachspur {

class Console;

inline constexpr const char* kDatabaseName = "NACHSPUR.DAT";

// The database in directory `dir` (ending in '/'): an existing entry named NACHSPUR.DAT
// whatever its case, else dir + "NACHSPUR.DAT"; where that is a symbolic link, the file it
// names.
std::string DatabasePath(Platform& os, const std::string& dir);

// Number of whole records in the file minus the version record (may be -1 for a file
// shorter than one record).
std::int64_t PersonCount(File& f);

// Reads record `index` (0 is the version record) from offset 41 * index; a short read
// throws RunError 100.
TPerson ReadRecord(File& f, std::int64_t index);
void WriteRecord(File& f, std::int64_t index, const TPerson& p);
// Writes `p` behind the last whole record (over any trailing partial record).
void AppendRecord(File& f, const TPerson& p);

// Creates the file holding only the version record if it does not exist: written to a work
// file in the same directory, flushed and put in place without replacing anything.
void CreateDatabaseIfMissing(Platform& os, const std::string& path);

// Start-up steps shared by the scanner and the database tool, with their messages:
// creates the file holding only the version record if it is missing, opens it, tests
// record 0 (a wrong version prints "- Falsche Datenbankversion - UPDATE.EXE ausführen!"
// and gives Exit 1), prints "- Datenbanktest ... OK, N Sätze" and closes it. Returns N.
OrExit<std::int64_t> OpenAndTestDatabase(Platform& os, Console& console,
                                         const std::string& path);

// The same steps for a reader: the database is opened read-only (only a missing one needs
// write access, to be created) and handed back open, with its N.
struct TestedDatabase {
  std::unique_ptr<File> file;
  std::int64_t count = 0;
};
OrExit<TestedDatabase> OpenAndTestDatabaseForReading(Platform& os, Console& console,
                                                     const std::string& path);

}  // namespace nachspur
