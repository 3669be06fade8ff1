// The database file: record 0 is the version record, persons follow at 41 * n.
#include "persondata/database.h"

#include "base/console.h"
#include "platform/files.h"
#include "common/paths.h"

namespace nachspur {

// A database that is a symbolic link is read and replaced at the file the link names, so that
// the link stays.
std::string DatabasePath(Platform& os, const std::string& dir) {
  return os.LinkTarget(FindCaseBlind(os, dir, kDatabaseName));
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

// The version record goes to a work file, which is put in place only when it is on the disk,
// without replacing anything: a crash leaves no empty database, and a database that another
// program created meanwhile is the one used. The work file stays open, and so locked, until
// it has its name or is removed, so that no other run takes it for a stale one; flushed and
// in place by then, the database loses nothing by what its close may report, and that close
// is no step of the creation.
void CreateDatabaseIfMissing(Platform& os, const std::string& path) {
  if (exist(os, path)) return;
  auto work = CreateWorkFile(os, DirectoryOf(path));
  WriteRecord(*work, 0, DBVersionstext());
  if (!os.PlaceNew(work->path(), path)) work->RemoveName();
}

namespace {

OrExit<TestedDatabase> OpenAndTest(Platform& os, Console& console, const std::string& path,
                                   OpenMode mode) {
  CreateDatabaseIfMissing(os, path);
  auto f = os.Open(path, mode);
  if (!IsCurrentVersionRecord(ReadRecord(*f, 0))) {
    f->Close();
    console.WriteLine("- Falsche Datenbankversion - UPDATE.EXE ausf\x81hren!");
    return Exit{1};
  }
  std::int64_t count = PersonCount(*f);
  console.WriteLine("- Datenbanktest ... OK, " + std::to_string(count) + " S\x84tze");
  return TestedDatabase{std::move(f), count};
}

}  // namespace

OrExit<std::int64_t> OpenAndTestDatabase(Platform& os, Console& console,
                                         const std::string& path) {
  // Opened for writing as the programs will write it later: a database that cannot be
  // written fails here, before any work is done.
  OrExit<TestedDatabase> db = OpenAndTest(os, console, path, OpenMode::kReadWrite);
  if (db.exits()) return Exit{db.exit_code()};
  db->file->Close();
  return db->count;
}

OrExit<TestedDatabase> OpenAndTestDatabaseForReading(Platform& os, Console& console,
                                                     const std::string& path) {
  return OpenAndTest(os, console, path, OpenMode::kRead);
}

}  // namespace nachspur
