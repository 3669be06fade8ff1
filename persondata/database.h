// The database file: record 0 is the version record, persons follow at 41 * n.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/outcome.h"

#include "platform/platform.h"

#include "persondata/person.h"

namespace nachspur {

class Console;

inline constexpr const char* kDatabaseName = "NACHSPUR.DAT";

// Where file record `index` begins (0 is the version record), and where it ends.
constexpr std::uint64_t RecordOffset(std::uint64_t index) { return index * kPersonSize; }
constexpr std::uint64_t RecordEnd(std::uint64_t index) { return RecordOffset(index + 1); }
// The whole records in the first `bytes` bytes of a file, the version record among them;
// bytes after the last of them are no record.
constexpr std::uint64_t WholeRecords(std::uint64_t bytes) { return bytes / kPersonSize; }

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

// The record writes of a command that changes the database in place (the scan, the list
// import), each with one write call, into a file that another program may shorten meanwhile
// (a truncate, a copy of a smaller file over it). It knows how many whole records the file
// holds; a write that finds the file shorter, before or because of it, is run-time error 100
// at the read of the database, and leaves the file no longer than the cut left it: a write
// that lengthened the cut file (a hole of zeros before it) is cut off again.
class InPlaceWriter {
 public:
  // `f` held `size` bytes when the command read its records: the whole records among them
  // are the database's, bytes after them none of it (the first append goes over them).
  InPlaceWriter(File& f, std::uint64_t size);
  // The whole records the file holds, the version record too.
  std::int64_t records() const { return records_; }
  // Writes `p` as record records(), behind the last one.
  void Append(const TPerson& p);
  // Writes `p` as record `index` (0 < index < records()).
  void Rewrite(std::int64_t index, const TPerson& p);

 private:
  [[noreturn]] void Cut();
  // Cuts the file back to `keep()` bytes where its end is still `written_end`, the end of
  // this command's write, and ends with Cut.
  [[noreturn]] void CutBack(const std::function<std::uint64_t()>& keep,
                            std::uint64_t written_end);
  // Record `index` reads as a cut left it: zeros from the last byte of its name on.
  bool RecordReadsAsCut(std::int64_t index);
  // Where the bytes that a cut left before record `index` end, the zeros behind them being
  // the hole that the record's write opened.
  std::uint64_t BytesBefore(std::int64_t index);

  File& f_;
  std::int64_t records_;
  bool tail_;  // bytes after the last whole record, which the next append goes over
};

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
