// The persons the scanner works on, numbered from 0 in file order (position n holds file
// record n + 1), with their index by address and by code. The run's buffering mode says
// where they are held:
//   RAM  - blocks of 100 records, each charged against free memory when it is taken;
//   XMS  - 42-byte slots in one block of the second-level store;
//   none - every record of the file (file mode).
// The two caches (RAM, XMS) hold a prefix of the file's persons: once one cannot take a
// person, no later one is taken either. The file mode takes every person.
// For the scan the store writes its records to the database file itself, each with one write
// call. Where the file is mapped for reading, the scan in RAM and in file mode then keeps no
// copy at all: one backend, RecordsInPlace, reads every record where the file holds it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "persondata/database.h"
#include "persondata/person.h"
#include "scanner/person_index.h"
#include "scanner/xms_store.h"
#include "platform/platform.h"

namespace nachspur {

class Console;

// The buffering mode of a run: the database cached in RAM, in XMS, or not at all.
enum class Buffering : std::uint8_t { kRam, kXms, kNone };

inline constexpr std::int32_t kRamBlockCount = 150;
inline constexpr std::int32_t kRamBlockRecords = 100;
inline constexpr std::uint64_t kRamBlockBytes = 4100;  // one TPersonArray
inline constexpr std::int32_t kRamCapacity = kRamBlockCount * kRamBlockRecords;
// Cache indexes are 16-bit signed: no cache holds more than 32768 persons.
inline constexpr std::int32_t kMaxCacheIndex = 32767;
inline constexpr std::uint32_t kSlotLength = 42;  // L: one record slot in the XMS block
inline constexpr std::uint32_t kXmsReserveKB = 10;
inline constexpr std::uint32_t kXmsMaxKB = 10000;

class PersonStore final : public PersonIndex::Records {
 public:
  using Position = PersonIndex::Position;

  // Where one backend keeps the records; the store keeps their count and their index.
  class Backend {
   public:
    virtual ~Backend() = default;
    virtual TPerson Get(Position n) const = 0;
    virtual void Put(Position n, const TPerson& p) = 0;
    // Takes `p` as record `n`, the next one; false when there is no room for it.
    virtual bool Append(Position n, const TPerson& p) = 0;
  };

  PersonStore(Platform& os, Console& console) : os_(os), console_(console), xms_(os) {}
  PersonStore(const PersonStore&) = delete;
  PersonStore& operator=(const PersonStore&) = delete;

  // Takes every whole person record of the open database `f` into a backend for the
  // buffering mode `kind` and, for a cache, says how many records it read; once, into the
  // empty store. A record that a cache cannot take (no memory for a block, no XMS block)
  // throws RunError 203. `f` stays open while the store is used. With `writes_records` the
  // store writes every record given to Put or Append to `f` as well, and in RAM and file mode
  // reads the records where `f`'s mapping shows them (the scan); without, it keeps what it is
  // given to itself (the statistics' marks).
  void Fill(File& f, Buffering kind, bool writes_records);

  std::int64_t count() const { return count_; }
  // Record `n`; one that the database's mapping could not show is run-time error 100.
  TPerson Get(Position n) const {
    const TPerson p = backend_->Get(n);
    CheckReadInPlace();
    return p;
  }
  // Rewrites record `n` (0 <= n < count()) in the store and the file, and keeps the index in
  // step.
  void Put(Position n, const TPerson& p);
  // AddDBMem: appends `p` to the file and takes it as the next record; true when it was
  // taken. Where a cache cannot take it (memory short, the cache full), no later person is
  // taken either, so the cache stays a prefix of the file.
  bool Append(const TPerson& p);
  // The six memory lines on the console, for a person the cache could not take: apart from
  // Append, which its caller makes one step with the person's findings for a terminating
  // signal, and a step writes no console line.
  void ReportCacheFull();

  // RAM and XMS hold a cache of the file; the file's own records are no cache.
  bool is_cache() const { return kind_ != Buffering::kNone; }
  // The index, built when it is first asked for: a scan whose buffer holds no sender (a
  // poll that brought no mail) needs none; `make bench` shows that start-up in "empty
  // buffer, 14000 cached persons vs refusal (no CFG)". From then on every Put and Append
  // keeps it in step. Not for two threads at once.
  const PersonIndex& index() const {
    if (!indexed_) BuildIndex();
    return index_;
  }
  // The second-level store the XMS slots are taken from.
  SecondLevelStore& second_level() { return xms_; }
  // The backend the fill chose, for a look at its own figures.
  const Backend* backend() const { return backend_.get(); }

 private:
  // The index's reads: checked as Get's are, but for the fill of the whole index, which
  // checks once when it is done.
  TPerson At(Position pos) const override { return filling_index_ ? backend_->Get(pos) : Get(pos); }
  void BuildIndex() const;
  void CheckReadInPlace() const {
    if (reads_in_place_ && file_->MappingFailed()) [[unlikely]] DatabaseCut();
  }
  [[noreturn]] void DatabaseCut() const;
  // Writes `p` as file record `index` (nullopt: appended) with one write call, where the
  // store writes its records; a file found shorter than the records known to be in it
  // (before or during the write) is run-time error 100 at its read (InPlaceWriter).
  void WriteThrough(std::optional<std::int64_t> index, const TPerson& p);

  Platform& os_;
  Console& console_;
  SecondLevelStore xms_;
  std::unique_ptr<Backend> backend_;
  File* file_ = nullptr;          // the database, where the store writes its records
  bool reads_in_place_ = false;   // and the backend is RecordsInPlace
  std::optional<InPlaceWriter> writer_;  // its record writes, where the store writes them
  Buffering kind_ = Buffering::kNone;
  std::int64_t count_ = 0;
  bool stopped_ = false;  // a cache could not take a person; it takes no later one
  mutable bool indexed_ = false;
  mutable bool filling_index_ = false;
  mutable PersonIndex index_{*this};
};

// The RAM cache's blocks of 100 records, at most 150, each charged against free memory when
// its first record is taken.
class RamBlockCharges {
 public:
  explicit RamBlockCharges(Platform& os) : os_(os) {}
  // Takes record `n`, the next one: charges its block where `n` starts one; false when the
  // cache is full or the free memory too short for the block.
  bool Take(PersonStore::Position n);
  // Number of blocks taken so far.
  int blocks() const { return blocks_; }

 private:
  Platform& os_;
  int blocks_ = 0;
  std::array<MemoryCharge, kRamBlockCount> charges_;
};

// The RAM blocks with their records: all lie one behind the other in one reservation made
// with the first, and the pages of each are touched only when it is taken.
class RamBlocks final : public PersonStore::Backend {
 public:
  explicit RamBlocks(Platform& os) : charges_(os) {}
  TPerson Get(PersonStore::Position n) const override { return ram_.get()[n]; }
  void Put(PersonStore::Position n, const TPerson& p) override { ram_.get()[n] = p; }
  bool Append(PersonStore::Position n, const TPerson& p) override;
  int blocks() const { return charges_.blocks(); }

 private:
  struct Release {
    void operator()(TPerson* p) const { ::operator delete(p); }
  };
  std::unique_ptr<TPerson, Release> ram_;  // room for every block; the taken ones hold records
  RamBlockCharges charges_;
};

// The XMS slots: one block of the second-level store, allocated before the first record is
// stored, and the 41-byte work record through which every record passes.
class XmsSlots final : public PersonStore::Backend {
 public:
  XmsSlots(Platform& os, SecondLevelStore& store) : os_(os), store_(store) {}
  TPerson Get(PersonStore::Position n) const override { return XReadPerson(n); }
  void Put(PersonStore::Position n, const TPerson& p) override { XStorePerson(p, n); }
  bool Append(PersonStore::Position n, const TPerson& p) override;

  // XStorePerson / XReadPerson: the whole 41-byte record in slot `position`.
  void XStorePerson(const TPerson& a, PersonStore::Position position);
  TPerson XReadPerson(PersonStore::Position position) const;
  // Charges the work record B, once the cache is filled.
  void ChargeWorkRecord() { work_record_ = MemoryCharge(os_, kPersonSize); }

  std::uint16_t handle() const { return handle_; }  // 0 while no block is allocated
  // Number of persons the block has slots for (0 before it is allocated).
  std::uint64_t slots() const { return store_.BlockBytes(handle_) / kSlotLength; }

 private:
  bool AllocateBlock();

  Platform& os_;
  SecondLevelStore& store_;
  std::uint16_t handle_ = 0;
  MemoryCharge work_record_;
};

// The file's records, as a copy held for the search in place of rereading the file per
// sender, with room reserved for those a scan may add (untouched room costs address space
// only): file mode where the database cannot be read in place.
class FileRecords final : public PersonStore::Backend {
 public:
  explicit FileRecords(std::uint64_t records) { records_.reserve(records + records / 4 + 1024); }
  TPerson Get(PersonStore::Position n) const override { return records_[n]; }
  void Put(PersonStore::Position n, const TPerson& p) override { records_[n] = p; }
  bool Append(PersonStore::Position, const TPerson& p) override {
    records_.push_back(p);
    return true;
  }

 private:
  std::vector<TPerson> records_;
};

// Reading in place: the records of the scan in RAM and in file mode, read where the database
// file's read-only mapping (File::MapForReading) shows them, so that a start-up neither reads
// the file nor fills memory with a copy of it. The store writes every record to the file
// before it hands it here, so Put and Append keep nothing. `make bench` shows what this buys
// in "empty buffer, 14000 cached persons vs refusal" (the start-up) and in "one message,
// 1000000 persons (file), bytes per person" (the memory a person costs).
// A record appended past the mapping's room is read through the file. What a record read
// from a page that the mapping could not show (the file was shortened under it, or the page
// could not be read) holds is zeros: the store asks the file after reading
// (File::MappingFailed).
class RecordsInPlace final : public PersonStore::Backend {
 public:
  // In file mode: every record is taken.
  explicit RecordsInPlace(File& f) : f_(f) {}
  // In RAM mode: the RAM blocks the cache would fill are charged as records are taken, so
  // that the cache's limits hold as they do for RamBlocks, but the blocks hold no records.
  RecordsInPlace(File& f, Platform& os) : f_(f) { ram_.emplace(os); }

  TPerson Get(PersonStore::Position n) const override {
    const std::uint64_t at = (std::uint64_t{n} + 1) * kPersonSize;
    if (at + kPersonSize <= seen_.size()) return DecodePerson(seen_.data() + at);
    return GetBeyond(n);
  }
  void Put(PersonStore::Position, const TPerson&) override {}
  bool Append(PersonStore::Position n, const TPerson&) override { return Take(n); }
  // Takes record `n`, the next one, as the file holds it, without reading it; false when
  // the RAM mode's blocks have no room for it.
  bool Take(PersonStore::Position n) { return !ram_ || ram_->Take(n); }

 private:
  // Looks at the mapping anew (the file grew), or reads the record through the file.
  TPerson GetBeyond(PersonStore::Position n) const;

  File& f_;
  mutable std::span<const unsigned char> seen_;  // the mapping as last looked at
  std::optional<RamBlockCharges> ram_;  // RAM mode: the blocks charged, no records in them
};

}  // namespace nachspur
