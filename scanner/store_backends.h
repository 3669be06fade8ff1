// The backends of the person store: where its records are held in each buffering mode, and
// the factory that picks one for a fill.
//   RamBlocks       - the RAM cache: blocks of 100 records, each charged against free memory;
//   XmsSlots        - the XMS cache: 42-byte slots in one block of the second-level store;
//   FileRecords     - file mode: a copy of every record of the file;
//   RecordsInPlace  - the scan in RAM and file mode where the database is mapped for reading:
//                     the records read where the file holds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/platform.h"

#include "persondata/database.h"
#include "persondata/person.h"

#include "scanner/person_store.h"
#include "scanner/xms_store.h"

namespace nachspur {

// The records a cache's fill reads at a time: a cache holds at most 32768.
inline constexpr std::size_t kCacheRecordsPerRead = 1024;

// The backend of a store in mode `kind` for the `records` person records of `f`. Where
// `mapped` (the mapping of `f` shows every record, and the store writes its records to `f`)
// in RAM and file mode: RecordsInPlace, which in RAM mode charges the RAM blocks as
// RamBlocks does. Otherwise RamBlocks, XmsSlots in `xms`, or FileRecords with room for
// `records` and those a scan may add.
std::unique_ptr<PersonStore::Backend> MakeBackend(Buffering kind, bool mapped, File& f,
                                                  std::uint64_t records, Platform& os,
                                                  SecondLevelStore& xms);

// The RAM cache's blocks of 100 records, at most 150, each charged against free memory when
// its first record is taken.
class RamBlockCharges {
 public:
  explicit RamBlockCharges(Platform& os) : os_(os) {}
  // Takes record `n`, the next one: charges its block where `n` starts one; false when the
  // cache is full or the free memory too short for the block.
  bool Take(PersonStore::Position n);
  // Takes records 0 to `count` - 1 into a cache that has taken none yet, a block at a time:
  // what Take does for them one by one, with the same charges. Returns the number taken,
  // short of `count` from the first record that Take would refuse.
  std::uint64_t TakeFirst(std::uint64_t count);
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
  std::size_t records_per_read() const override { return kCacheRecordsPerRead; }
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
  std::size_t records_per_read() const override { return kCacheRecordsPerRead; }
  // Charges the work record B, once the cache is filled.
  void Filled() override { work_record_ = MemoryCharge(os_, kPersonSize); }

  // XStorePerson / XReadPerson: the whole 41-byte record in slot `position`.
  void XStorePerson(const TPerson& a, PersonStore::Position position);
  TPerson XReadPerson(PersonStore::Position position) const;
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
  // The file's records are read in large pieces.
  std::size_t records_per_read() const override { return 16384; }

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
    const std::uint64_t record = std::uint64_t{n} + 1;
    if (RecordEnd(record) <= seen_.size()) return DecodePerson(seen_.data() + RecordOffset(record));
    return GetBeyond(n);
  }
  // Record `n`'s 41 bytes and those of the `count` - 1 records behind it, where the mapping
  // shows them (looked at anew where the file grew past it); else nullptr, and then Get.
  // Valid until the next write to the file.
  const unsigned char* Bytes(PersonStore::Position n, std::size_t count) const {
    const std::uint64_t record = std::uint64_t{n} + 1;
    if (RecordOffset(record + count) > seen_.size()) [[unlikely]] return BytesBeyond(n, count);
    return seen_.data() + RecordOffset(record);
  }
  // The store has written `p` to the file already.
  void Put(PersonStore::Position, const TPerson&) override {}
  bool Append(PersonStore::Position n, const TPerson&) override { return Take(n); }
  // The records stay where they are, unread until the search asks for them.
  std::size_t records_per_read() const override { return 0; }
  // Takes record `n`, the next one, as the file holds it, without reading it; false when
  // the RAM mode's blocks have no room for it.
  bool Take(PersonStore::Position n) { return !ram_ || ram_->Take(n); }
  // Takes the file's first `count` records at once, as Take would one by one (the fill's
  // fast path: no call per record; `make bench` shows it in "empty buffer, 14000 cached
  // persons vs refusal (no CFG)"). Returns the number taken.
  std::uint64_t TakeFirst(std::uint64_t count) { return ram_ ? ram_->TakeFirst(count) : count; }

 private:
  // Looks at the mapping anew (the file grew), or reads the record through the file.
  TPerson GetBeyond(PersonStore::Position n) const;
  // Bytes past the mapping as last looked at: looks at it anew. Out of line, so that the
  // search's reads of records the mapping shows pay for no call frame.
  const unsigned char* BytesBeyond(PersonStore::Position n, std::size_t count) const;

  File& f_;
  mutable std::span<const unsigned char> seen_;  // the mapping as last looked at
  std::optional<RamBlockCharges> ram_;  // RAM mode: the blocks charged, no records in them
};

}  // namespace nachspur
