// The database sort: stable, by name, address or mail program, in bounded memory. Runs of
// 400 records are sorted in memory and written to a work file, then merged; the database is
// replaced in one rename only when the sorted file is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/outcome.h"

#include "persondata/person.h"

namespace nachspur {

class Console;
class Platform;

enum TSortTyp : std::uint8_t { SNone = 0, SName = 1, SAdresse = 2, SMailer = 3 };

// True when `x` sorts strictly before `y` under `typ`; false for equal keys.
//   SName:    the 20 name bytes, unsigned, no folding.
//   SAdresse: the four address words in record order, unsigned.
//   SMailer:  records without mail program last and equal among themselves; else the
//             mail-program byte, then the 11 code bytes, unsigned.
bool SortsBefore(const TPerson& x, const TPerson& y, TSortTyp typ);

inline constexpr std::size_t kRunRecords = 400;
inline constexpr std::uint64_t kRunBufferBytes = kRunRecords * kPersonSize;  // 16400

inline constexpr const char* kSortTarget = "Dest.TMP";
inline constexpr const char* kSortSource = "Dest.TM2";

struct SortTuning {
  // Runs merged at once. The merge reads each run through a slice of the run buffer, so the
  // memory stays that of one run whatever the size of the database.
  std::size_t fan_in = 16;
};

// Sorts the database `db` (tested and closed) with the work files "Dest.TMP" and "Dest.TM2"
// in `dir` (the directory of the file `db` names, so that the sorted file can replace it), printing "- Sortiere Datenbank nach ...", the record counter and the outcome.
// With less than 16400 bytes of free memory it prints "Nicht genügend Speicher für
// Sortieroperation frei" and gives Exit 0, touching nothing. Returns true when the database
// was replaced by the sorted file, the old one kept as NACHSPUR.BAK; false after the length check failed (the database is then
// unchanged and the sorted file removed). File errors throw RunError with the database whole.
OrExit<bool> SortDB(Platform& os, Console& console, const std::string& dir,
                    const std::string& db, TSortTyp typ, const SortTuning& tuning = {});

// The same sort with the same messages, but the database stays as it is: on success the
// sorted file is left under the returned name (the caller replaces the database with what
// it makes of it, so that a run ends with the old database or the finished one); after the
// failed length check the result is empty.
OrExit<std::string> SortDBToFile(Platform& os, Console& console, const std::string& dir,
                                 const std::string& db, TSortTyp typ,
                                 const SortTuning& tuning = {});

}  // namespace nachspur
