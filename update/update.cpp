// The updater. The layout is told by the first 40 bytes: without the version name it is
// version 1, whose records are converted from the file's first byte; with it, the version
// number of the record decides. The converted database is written to NACHSPUR.DA$, which
// replaces NACHSPUR.DAT in one rename once it is complete and on the disk.
#include "update/update.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/run_error.h"

#include "platform/files.h"
#include "platform/platform.h"

#include "common/paths.h"
#include "common/program_lock.h"

#include "persondata/database.h"
#include "persondata/replacement.h"

namespace nachspur {
namespace {

constexpr std::size_t kHeaderSize = 40;  // a version-2.0 record: what the layout is told by
constexpr std::size_t kV1Size = 39;
constexpr std::size_t kV20Size = 40;
constexpr std::int32_t kV20 = 2000000;
constexpr std::int32_t kV21 = 2010000;
constexpr std::size_t kRecordsPerBlock = 1024;

[[noreturn]] void Overflow() { throw RunError(215, "BuildDBVersion"); }

std::uint16_t Mul16(std::uint16_t x, std::uint32_t factor) {
  std::uint32_t r = x * factor;
  if (r > 0xFFFF) Overflow();
  return static_cast<std::uint16_t>(r);
}

std::uint16_t Add16(std::uint16_t x, std::uint16_t y) {
  std::uint32_t r = std::uint32_t{x} + y;
  if (r > 0xFFFF) Overflow();
  return static_cast<std::uint16_t>(r);
}

TAdresse HeaderAdresse(const unsigned char* b) {
  auto word = [&](int i) { return static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8)); };
  return {word(0), word(2), word(4), word(6)};
}

bool HasVersionName(const unsigned char* b) {
  return std::memcmp(b + 8, kVersionName.data(), kVersionName.size()) == 0;
}

// Version 1: the 39 bytes, then two zero bytes (the code's 11th character and Status).
// Version 2.0: the first 39 bytes, a zero byte as the code's 11th character, then Status.
void Convert(const unsigned char* in, std::size_t in_size, unsigned char* out) {
  std::memcpy(out, in, kV1Size);
  out[39] = 0;
  out[40] = in_size == kV20Size ? in[39] : 0;
}

// Converts the records from the current position of `f` to its end into `g`. All whole
// records are written before an incomplete last one ends the run with error 100.
void ConvertRecords(File& f, File& g, std::size_t in_size) {
  std::vector<unsigned char> in(kRecordsPerBlock * in_size);
  // The converted records of one block, laid out as in the database file.
  std::vector<unsigned char> out(RecordOffset(kRecordsPerBlock));
  for (;;) {
    std::size_t got = f.Read(in.data(), in.size());
    std::size_t records = got / in_size;
    for (std::size_t i = 0; i < records; ++i) {
      Convert(&in[i * in_size], in_size, &out[RecordOffset(i)]);
    }
    g.Write(out.data(), RecordOffset(records));
    if (got % in_size != 0) throw RunError(100, "read " + f.path());
    if (got < in.size()) return;
  }
}

}  // namespace

std::int32_t BuildDBVersion(const TAdresse& A) {
  std::uint16_t low = Add16(Add16(Mul16(A.zone, 10000), Mul16(A.box, 100)), A.point);
  std::int64_t high = std::int64_t{A.net} * 1000000;
  std::int64_t sum = high + low;
  if (high > std::numeric_limits<std::int32_t>::max() ||
      sum > std::numeric_limits<std::int32_t>::max()) {
    Overflow();
  }
  return static_cast<std::int32_t>(sum);
}

std::string UpdateTitle() { return "DB-UPDATER f\x81r " + std::string(kProgramVersion); }

void UpdateHelp(Console& console) {
  console.WriteLine(UpdateTitle());
  console.WriteLine("");
  console.WriteLine("Aufruf: UPDATE  (im Verzeichnis von NACHSPUR.DAT)");
  console.WriteLine("Wandelt eine Datenbank der Version 1 oder 2.0 in die Version 2.1 um.");
}

int RunUpdate(Platform& os, Console& console) {
  console.WriteLine("");
  console.WriteLine(UpdateTitle());
  auto lock = LockProgramDirectory(os, console, "./");
  const std::string db = DatabasePath(os, "./");
  auto f = os.Open(db, OpenMode::kReadWrite);
  std::array<unsigned char, kHeaderSize> version;
  f->ReadExact(version.data(), version.size());

  std::size_t in_size;
  if (!HasVersionName(version.data())) {
    f->Seek(0);
    console.WriteLine("- Datenbank V1.xx gefunden");
    in_size = kV1Size;
  } else {
    std::int32_t number = BuildDBVersion(HeaderAdresse(version.data()));
    if (number == kV20) {
      console.WriteLine("- Update ben\x94tigt " + std::to_string(kV20) + " -> " +
                        std::to_string(BuildDBVersion(DBVersionstext().Adresse)));
      in_size = kV20Size;  // the file stands at byte 40, behind the version record
    } else if (number == kV21) {
      console.WriteLine("- Update nicht n\x94tig, bereits auf dem aktuellen Stand");
      return 1;
    } else {
      console.WriteLine(
          "- Datenbank wahrscheinlich defekt. Kann keine g\x81ltige Versionsnummer finden");
      console.WriteLine("  Ausgelesene Versionsnummer: " + std::to_string(number));
      return 1;
    }
  }

  // Beside the file the database names, which it replaces.
  const std::string work = FindCaseBlind(os, DirectoryOf(db), "NACHSPUR.DA$");
  // A run that fails leaves the converted records so far in the work file.
  DatabaseReplacement g(os, db, work, DatabaseReplacement::OnError::kKeepWorkFile);
  g.WriteVersionRecord();
  ConvertRecords(*f, g.file(), in_size);
  f->Close();
  g.Commit();
  console.WriteLine("- Update durchgef\x81hrt");
  return 0;
}

}  // namespace nachspur
