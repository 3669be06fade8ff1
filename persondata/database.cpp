// The database file: record 0 is the version record, persons follow at 41 * n.
#include "persondata/database.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/run_error.h"

#include "platform/files.h"

#include "common/paths.h"

namespace nachspur {

// A database that is a symbolic link is read and replaced at the file the link names, so that
// the link stays.
std::string DatabasePath(Platform& os, const std::string& dir) {
  return os.LinkTarget(FindCaseBlind(os, dir, kDatabaseName));
}

std::int64_t PersonCount(File& f) {
  return static_cast<std::int64_t>(WholeRecords(f.Size())) - 1;
}

TPerson ReadRecord(File& f, std::int64_t index) {
  PersonBytes bytes;
  f.Seek(RecordOffset(static_cast<std::uint64_t>(index)));
  f.ReadExact(bytes.data(), bytes.size());
  return DecodePerson(bytes.data());
}

void WriteRecord(File& f, std::int64_t index, const TPerson& p) {
  PersonBytes bytes = EncodePerson(p);
  f.Seek(RecordOffset(static_cast<std::uint64_t>(index)));
  f.Write(bytes.data(), bytes.size());
}

InPlaceWriter::InPlaceWriter(File& f, std::uint64_t size)
    : f_(f), records_(static_cast<std::int64_t>(WholeRecords(size))),
      tail_(size != RecordOffset(WholeRecords(size))) {}

namespace {

// The last byte of a record's name: a record always has one there (the name is filled with
// blanks), and from there on it holds zeros only where a cut took the rest.
constexpr std::size_t kNameLast = 8 + kNameLen - 1;

bool ZerosFrom(const unsigned char* record, std::size_t from) {
  return std::all_of(record + from, record + kPersonSize, [](unsigned char b) { return b == 0; });
}

}  // namespace

// An append goes where the kernel sees the end, so it lands exactly at a cut made before it,
// and where it landed tells of the cut. Over bytes after the last whole record it is written
// in their place instead.
void InPlaceWriter::Append(const TPerson& p) {
  if (tail_) {
    Rewrite(records_, p);
    tail_ = false;
    ++records_;
    return;
  }
  const PersonBytes bytes = EncodePerson(p);
  const std::uint64_t end = RecordOffset(static_cast<std::uint64_t>(records_));
  const std::uint64_t at = f_.Append(bytes.data(), bytes.size());
  // Shorter: cut; longer: another program wrote behind the records. Either way the record
  // is no part of the database where it landed.
  if (at != end) CutBack([at] { return at; }, at + bytes.size());
  ++records_;
}

// A write at a position lengthens a file cut below it. So the file's size is asked before
// the write, which a cut made before it ends with nothing written, and after it, for a cut
// that came between the two: shorter than the records known is a cut, and a size that ends
// with the record written may be that record's own lengthening. A write of the last record
// leaves the size as it should be either way: there the record before it is read after it,
// which such a cut left as zeros.
void InPlaceWriter::Rewrite(std::int64_t index, const TPerson& p) {
  const PersonBytes bytes = EncodePerson(p);
  const auto i = static_cast<std::uint64_t>(index);
  const std::uint64_t known_end = RecordOffset(static_cast<std::uint64_t>(records_));
  const std::uint64_t end = std::max(known_end, RecordEnd(i));
  const bool last = RecordEnd(i) == end;
  if (f_.Size() < known_end) Cut();
  f_.Seek(RecordOffset(i));
  f_.Write(bytes.data(), bytes.size());
  const std::uint64_t size = f_.Size();
  if (size == RecordEnd(i) && (!last || RecordReadsAsCut(index - 1))) {
    CutBack([&] { return BytesBefore(index); }, size);
  }
  if (size < end) Cut();
}

void InPlaceWriter::Cut() { throw RunError(100, "read " + f_.path()); }

// Only once the file has stayed as it is for a while: a copy that is still being written
// (cp truncates first, then writes) goes on at its own position, and a cut below that
// position would leave a hole of zeros in the copy. So the file is left as it is where its
// end moves on from the end of this command's write, or where what `keep` measures does.
void InPlaceWriter::CutBack(const std::function<std::uint64_t()>& keep,
                            std::uint64_t written_end) {
  constexpr auto kQuiet = std::chrono::milliseconds(10);
  constexpr int kLooks = 100;
  std::uint64_t seen = keep();
  for (int look = 0; look < kLooks && f_.Size() == written_end; ++look) {
    std::this_thread::sleep_for(kQuiet);
    if (f_.Size() != written_end) break;
    const std::uint64_t now = keep();
    if (now == seen) {
      f_.Truncate(now);
      break;
    }
    seen = now;
  }
  Cut();
}

bool InPlaceWriter::RecordReadsAsCut(std::int64_t index) {
  if (index < 0) return false;
  PersonBytes bytes{};
  f_.Seek(RecordOffset(static_cast<std::uint64_t>(index)));
  const std::size_t n = f_.Read(bytes.data(), bytes.size());
  return n < bytes.size() || ZerosFrom(bytes.data(), kNameLast);
}

// Read backwards, in pieces, over the zeros to the last byte that is none. A record whose
// zeros begin after its name keeps them (they are its own: no mail program, no code); one
// cut before or in its name is left as far as the cut left it, which is no whole record, so
// that a copy that is still being written is not cut short under its writer.
std::uint64_t InPlaceWriter::BytesBefore(std::int64_t index) {
  constexpr std::int64_t kPiece = 1024;
  std::vector<unsigned char> piece;
  for (std::int64_t to = index; to > 0;) {
    const std::int64_t from = std::max<std::int64_t>(0, to - kPiece);
    piece.assign(static_cast<std::size_t>(RecordOffset(static_cast<std::uint64_t>(to - from))), 0);
    f_.Seek(RecordOffset(static_cast<std::uint64_t>(from)));
    f_.Read(piece.data(), piece.size());  // what a further cut took reads as zeros
    for (std::int64_t r = to - 1; r >= from; --r) {
      const unsigned char* record =
          piece.data() + RecordOffset(static_cast<std::uint64_t>(r - from));
      if (ZerosFrom(record, 0)) continue;
      const std::uint64_t start = RecordOffset(static_cast<std::uint64_t>(r));
      if (!ZerosFrom(record, kNameLast)) return RecordEnd(static_cast<std::uint64_t>(r));
      std::size_t last = kNameLast;
      while (record[last - 1] == 0) --last;
      return start + last;
    }
    to = from;
  }
  return 0;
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
