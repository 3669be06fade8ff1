// The database file: record 0 is the version record, persons follow at 41 * n.
#include "persondata/database.h"

#include "support/console.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/run_error.h"

namespace nachspur {

std::string DatabasePath(Platform& os, const std::string& dir) {
  return FindCaseBlind(os, dir, kDatabaseName);
}

std::int64_t PersonCount(File& f) {
  return static_cast<std::int64_t>(f.Size() / kPersonSize) - 1;
}

TPerson ReadRecord(File& f, std::int64_t index) {
  PersonBytes bytes;
  f.Seek(static_cast<std::uint64_t>(index) * kPersonSize);
  f.ReadExact(bytes.data(), bytes.size());
  return DecodePerson(bytes.data());
}

void WriteRecord(File& f, std::int64_t index, const TPerson& p) {
  PersonBytes bytes = EncodePerson(p);
  f.Seek(static_cast<std::uint64_t>(index) * kPersonSize);
  f.Write(bytes.data(), bytes.size());
}

void AppendRecord(File& f, const TPerson& p) {
  // Bytes after the last whole record are not part of the database; the new record
  // goes over them.
  WriteRecord(f, static_cast<std::int64_t>(f.Size() / kPersonSize), p);
}

void CreateDatabaseIfMissing(Platform& os, const std::string& path) {
  if (exist(os, path)) return;
  auto created = os.Open(path, OpenMode::kCreate);
  WriteRecord(*created, 0, DBVersionstext());
  created->Close();
}

namespace {

TestedDatabase OpenAndTest(Platform& os, Console& console, const std::string& path,
                           OpenMode mode) {
  CreateDatabaseIfMissing(os, path);
  auto f = os.Open(path, mode);
  if (!IsCurrentVersionRecord(ReadRecord(*f, 0))) {
    f->Close();
    console.WriteLine("- Falsche Datenbankversion - UPDATE.EXE ausf\x81hren!");
    throw ProgramExit(1);
  }
  std::int64_t count = PersonCount(*f);
  console.WriteLine("- Datenbanktest ... OK, " + std::to_string(count) + " S\x84tze");
  return {std::move(f), count};
}

}  // namespace

std::int64_t OpenAndTestDatabase(Platform& os, Console& console, const std::string& path) {
  // Opened for writing as the programs will write it later: a database that cannot be
  // written fails here, before any work is done.
  TestedDatabase db = OpenAndTest(os, console, path, OpenMode::kReadWrite);
  db.file->Close();
  return db.count;
}

TestedDatabase OpenAndTestDatabaseForReading(Platform& os, Console& console,
                                             const std::string& path) {
  return OpenAndTest(os, console, path, OpenMode::kRead);
}

}  // namespace nachspur
