// The backends of the person store, and the factory that picks one.
#include "scanner/store_backends.h"

#include <algorithm>
#include <new>

namespace nachspur {

// The XMS block holds the records even where the file could be read in place.
std::unique_ptr<PersonStore::Backend> MakeBackend(Buffering kind, bool mapped, File& f,
                                                  std::uint64_t records, Platform& os,
                                                  SecondLevelStore& xms) {
  if (mapped && kind != Buffering::kXms) {
    return kind == Buffering::kRam ? std::make_unique<RecordsInPlace>(f, os)
                                   : std::make_unique<RecordsInPlace>(f);
  }
  switch (kind) {
    case Buffering::kRam:
      return std::make_unique<RamBlocks>(os);
    case Buffering::kXms:
      return std::make_unique<XmsSlots>(os, xms);
    case Buffering::kNone:
      break;
  }
  // Buffering::kNone ends up here, as it does not return from the switch.
  return std::make_unique<FileRecords>(records);
}

// Relies on records being offered in order. With 100 records a block, n = 200 finds two blocks
// taken (200 / 100 == 2) and charges the third, while n = 201 finds three and charges nothing. A
// refusal leaves blocks_ as it was.
bool RamBlockCharges::Take(PersonStore::Position n) {
  if (n >= static_cast<PersonStore::Position>(kRamCapacity)) return false;
  // The cache is a prefix: `n` lies in the last block taken or in the next one.
  if (n / kRamBlockRecords == static_cast<PersonStore::Position>(blocks_)) {
    if (os_.FreeMemory() < kRamBlockBytes) return false;
    charges_[blocks_++] = MemoryCharge(os_, kRamBlockBytes);
  }
  return true;
}

// Blocks are charged whole, so the result is cut back to what was wanted: a count of 250 charges
// three blocks and returns 250, but returns 200 if memory runs short after two.
std::uint64_t RamBlockCharges::TakeFirst(std::uint64_t count) {
  const std::uint64_t wanted = std::min<std::uint64_t>(count, kRamCapacity);
  auto held = [this] { return std::uint64_t{static_cast<unsigned>(blocks_)} * kRamBlockRecords; };
  while (held() < wanted) {
    if (os_.FreeMemory() < kRamBlockBytes) break;
    charges_[blocks_++] = MemoryCharge(os_, kRamBlockBytes);
  }
  return std::min(wanted, held());
}

// The reservation uses nothrow, so a failed allocation is reported as false, like a full cache.
bool RamBlocks::Append(PersonStore::Position n, const TPerson& p) {
  if (!ram_) {
    ram_.reset(static_cast<TPerson*>(
        ::operator new(sizeof(TPerson) * kRamCapacity, std::nothrow)));
    if (!ram_) return false;
  }
  // Must come before the write: Take refuses positions from kRamCapacity on, which keeps
  // construct_at inside the reservation.
  if (!charges_.Take(n)) return false;
  std::construct_at(ram_.get() + n, p);
  return true;
}

bool XmsSlots::AllocateBlock() {
  const std::uint32_t k = store_.BlockXMS();
  // Also keeps the unsigned subtraction below from wrapping round.
  if (k <= kXmsReserveKB) return false;
  handle_ = store_.GetXms(k < kXmsMaxKB ? k - kXmsReserveKB : kXmsMaxKB);
  return handle_ != 0;
}

// The block is allocated before slots() is asked, because the slot count is derived from the
// handle's block.
bool XmsSlots::Append(PersonStore::Position n, const TPerson& p) {
  if (n > static_cast<PersonStore::Position>(kMaxCacheIndex)) return false;
  if (handle_ == 0 && !AllocateBlock()) return false;
  if (n >= slots()) return false;
  XStorePerson(p, n);
  return true;
}

// Slot 3 starts at byte 126 (3 * 42). The buffer starts zeroed, so a byte the encoder leaves alone
// is stored as zero.
void XmsSlots::XStorePerson(const TPerson& a, PersonStore::Position position) {
  std::array<unsigned char, kSlotLength> slot{};
  EncodePerson(a, slot.data());
  store_.WriteXms(handle_, slot.data(), std::uint64_t{kSlotLength} * position, kSlotLength);
}

TPerson XmsSlots::XReadPerson(PersonStore::Position position) const {
  std::array<unsigned char, kSlotLength> slot{};
  store_.ReadXms(handle_, slot.data(), std::uint64_t{kSlotLength} * position, kSlotLength);
  return DecodePerson(slot.data());
}

TPerson RecordsInPlace::GetBeyond(PersonStore::Position n) const {
  seen_ = f_.Mapped();
  // Positions count from 0 and file records from 1.
  const std::uint64_t record = std::uint64_t{n} + 1;
  if (RecordEnd(record) <= seen_.size()) return DecodePerson(seen_.data() + RecordOffset(record));
  return ReadRecord(f_, static_cast<std::int64_t>(n) + 1);
}

const unsigned char* RecordsInPlace::BytesBeyond(PersonStore::Position n,
                                                 std::size_t count) const {
  seen_ = f_.Mapped();
  const std::uint64_t record = std::uint64_t{n} + 1;
  // The offset of the record after the last one wanted is the end of the run: n = 4 and count = 3
  // need records 5 to 7, so record 8's offset must not exceed the mapping's size.
  if (RecordOffset(record + count) > seen_.size()) return nullptr;
  return seen_.data() + RecordOffset(record);
}

}  // namespace nachspur
