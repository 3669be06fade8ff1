// The database cache DB: persons numbered from 0 in file order (cache index n holds file
// record n + 1), held in RAM blocks of 100 records, in slots of the second-level store
// ("XMS"), or nowhere (file mode). The cache always holds a prefix of the file's persons.
// The RAM blocks lie one behind the other in one reservation made with the first: each is
// charged against free memory when it is taken, and its pages are touched only then.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "persondata/person.h"
#include "support/platform.h"

namespace nachspur {

class Console;
class SecondLevelStore;

enum DBMode : std::uint8_t { DMNone = 0, DMRam = 1, DMXMS = 2 };

inline constexpr std::int32_t kRamBlockCount = 150;
inline constexpr std::int32_t kRamBlockRecords = 100;
inline constexpr std::uint64_t kRamBlockBytes = 4100;  // one TPersonArray
inline constexpr std::int32_t kRamCapacity = kRamBlockCount * kRamBlockRecords;
// Cache indexes are 16-bit signed: no cache holds more than 32768 persons.
inline constexpr std::int32_t kMaxCacheIndex = 32767;
inline constexpr std::uint32_t kSlotLength = 42;  // L: one record slot in the XMS block
inline constexpr std::uint32_t kXmsReserveKB = 10;
inline constexpr std::uint32_t kXmsMaxKB = 10000;

class PersonCache {
 public:
  PersonCache(Platform& os, SecondLevelStore& store) : os_(os), store_(store) {}
  PersonCache(const PersonCache&) = delete;
  PersonCache& operator=(const PersonCache&) = delete;

  // Fills the cache in `mode` from every whole person record of the open database `f`
  // (DBEinlesen after the mode is chosen). A record that cannot be placed (no memory for a
  // block, no XMS block) throws RunError 203.
  void Fill(File& f, DBMode mode);

  // AddDBMem: caches `p` as the next index; true when it was cached. When it cannot be
  // (memory short, a cache full) prints the six memory lines; from then on no later person
  // is cached either, so the cache stays a prefix of the file.
  bool Add(const TPerson& p, Console& console);

  // Record `n` (0 <= n <= i): in place in RAM, read from its slot in XMS mode.
  TPerson Get(std::int32_t n) const;
  // Writes record `n` back into the cache (RAM: in place; XMS: XStorePerson).
  void Put(std::int32_t n, const TPerson& p);

  // XStorePerson / XReadPerson: the whole 41-byte record in slot `position`.
  void XStorePerson(const TPerson& a, std::int32_t position);
  TPerson XReadPerson(std::int32_t position) const;

  DBMode Mode = DMNone;
  std::int32_t i = -1;    // cache index of the last cached person
  std::uint16_t XMS = 0;  // handle of the XMS block; 0 while none is allocated

  std::int32_t count() const { return i + 1; }
  // Number of RAM blocks allocated so far.
  int ram_blocks() const { return ram_blocks_; }
  // The cached persons 0..i in RAM mode, in cache order (empty in the other modes).
  std::span<const TPerson> ram_records() const {
    return {ram_.get(), Mode == DMRam ? static_cast<std::size_t>(count()) : 0};
  }
  // Number of persons the XMS block has slots for (0 before it is allocated).
  std::uint64_t xms_slots() const;

 private:
  bool Place(std::int32_t n, const TPerson& p);
  bool PlaceRam(std::int32_t n, const TPerson& p);
  bool PlaceXms(std::int32_t n, const TPerson& p);
  bool AllocateXmsBlock();

  struct Release {
    void operator()(TPerson* p) const { ::operator delete(p); }
  };
  Platform& os_;
  SecondLevelStore& store_;
  std::unique_ptr<TPerson, Release> ram_;  // room for every block; blocks 0..ram_blocks_-1 taken
  int ram_blocks_ = 0;
  std::array<MemoryCharge, kRamBlockCount> charges_;
  bool stopped_ = false;  // a person could not be cached; no later one is
};

}  // namespace nachspur
