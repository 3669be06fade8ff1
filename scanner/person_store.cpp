// The person store and its backends.
#include "scanner/person_store.h"

#include <algorithm>
#include <new>
#include <string>

#include "persondata/database.h"
#include "persondata/record_stream.h"
#include "base/console.h"
#include "base/run_error.h"

namespace nachspur {

void PersonStore::Fill(File& f, Buffering kind, bool writes_records) {
  kind_ = kind;
  count_ = 0;
  const std::uint64_t size = f.Size();
  const std::uint64_t persons = size / kPersonSize;
  const std::uint64_t records = persons > 0 ? persons - 1 : 0;
  file_ = writes_records ? &f : nullptr;
  if (writes_records) writer_.emplace(f, size);
  // The XMS block holds the records even where the file could be read in place.
  reads_in_place_ = writes_records && kind != Buffering::kXms &&
                    f.Mapped().size() >= persons * kPersonSize;
  const auto taken = [&](bool room) {
    if (!room) throw RunError(203, "cache " + f.path());
    ++count_;
  };
  if (reads_in_place_) {
    // The records stay where they are, unread until the search asks for them.
    auto in_place = kind == Buffering::kRam ? std::make_unique<RecordsInPlace>(f, os_)
                                            : std::make_unique<RecordsInPlace>(f);
    while (static_cast<std::uint64_t>(count_) < records) {
      taken(in_place->Take(static_cast<Position>(count_)));
    }
    backend_ = std::move(in_place);
  } else {
    switch (kind) {
      case Buffering::kRam:
        backend_ = std::make_unique<RamBlocks>(os_);
        break;
      case Buffering::kXms:
        backend_ = std::make_unique<XmsSlots>(os_, xms_);
        break;
      case Buffering::kNone:
        backend_ = std::make_unique<FileRecords>(records);
        break;
    }
    // Records per read: the file's records are read in large pieces, a cache's in small
    // ones (it holds at most 32768).
    const std::uint64_t block = kind == Buffering::kNone ? 16384 : 1024;
    RecordReader reader(f, kPersonSize, records,
                        static_cast<std::size_t>(std::clamp<std::uint64_t>(records, 1, block)));
    for (TPerson p; reader.Next(p);) taken(backend_->Append(static_cast<Position>(count_), p));
  }
  if (static_cast<std::uint64_t>(count_) != records) throw RunError(100, "read " + f.path());

  if (kind == Buffering::kRam) {
    console_.WriteLine("- " + std::to_string(count_) + " Datens\x84tze gelesen (RAM)");
  } else if (kind == Buffering::kXms) {
    console_.WriteLine("- " + std::to_string(count_) + " Datens\x84tze gelesen (XMS)");
    static_cast<XmsSlots&>(*backend_).ChargeWorkRecord();
  }
}

void PersonStore::BuildIndex() const {
  indexed_ = true;
  // Sized once for the persons held and some that the scan may add.
  const auto n = static_cast<std::size_t>(count_);
  if (kind_ == Buffering::kNone || n > 0) index_.Reserve(n + n / 8 + 64);
  filling_index_ = true;
  index_.Fill(n);
  filling_index_ = false;
  CheckReadInPlace();
}

TPerson RecordsInPlace::GetBeyond(PersonStore::Position n) const {
  seen_ = f_.Mapped();
  const std::uint64_t at = (std::uint64_t{n} + 1) * kPersonSize;
  if (at + kPersonSize <= seen_.size()) return DecodePerson(seen_.data() + at);
  return ReadRecord(f_, static_cast<std::int64_t>(n) + 1);
}

// Another program cut the database short under the run (or a page of it could not be read):
// a read error of the database, as a short read is.
void PersonStore::DatabaseCut() const { throw RunError(100, "read " + file_->path()); }

// Writes `p` as file record `index`, or behind the file's last whole record (over any bytes
// after it, which are no part of the database).
void PersonStore::WriteThrough(std::optional<std::int64_t> index, const TPerson& p) {
  if (!writer_) return;
  if (index) {
    writer_->Rewrite(*index, p);
  } else {
    writer_->Append(p);
  }
}

// The index learns the record that `p` replaces before the file is written: where the
// records are read in the file, the write replaces it there too.
void PersonStore::Put(Position n, const TPerson& p) {
  const std::optional<TPerson> before = indexed_ ? std::optional(Get(n)) : std::nullopt;
  WriteThrough(static_cast<std::int64_t>(n) + 1, p);
  backend_->Put(n, p);
  if (before) index_.Change(n, *before, p);
}

bool PersonStore::Append(const TPerson& p) {
  WriteThrough(std::nullopt, p);
  const Position n = static_cast<Position>(count_);
  if (!stopped_ && backend_->Append(n, p)) {
    ++count_;
    if (indexed_) index_.Add(n, p);
    return true;
  }
  stopped_ = true;
  return false;
}

void PersonStore::ReportCacheFull() {
  console_.WriteLine("Nicht gen\x81gend RAM vorhanden, um weitere Datens\x84tze zu speichern.");
  console_.WriteLine("Beim n\x84" "chsten Starten wird die Datenbank wahrscheinlich nicht mehr");
  console_.WriteLine("ins RAM gepuffert werden k\x94nnen...");
  console_.WriteLine("");
  console_.WriteLine("-> Aus technischen Gr\x81nden kann diese Meldung mehrfach erscheinen <-");
  console_.WriteLine("");
}

bool RamBlockCharges::Take(PersonStore::Position n) {
  if (n >= static_cast<PersonStore::Position>(kRamCapacity)) return false;
  // The cache is a prefix: `n` lies in the last block taken or in the next one.
  if (n / kRamBlockRecords == static_cast<PersonStore::Position>(blocks_)) {
    if (os_.FreeMemory() < kRamBlockBytes) return false;
    charges_[blocks_++] = MemoryCharge(os_, kRamBlockBytes);
  }
  return true;
}

bool RamBlocks::Append(PersonStore::Position n, const TPerson& p) {
  if (!ram_) {
    ram_.reset(static_cast<TPerson*>(
        ::operator new(sizeof(TPerson) * kRamCapacity, std::nothrow)));
    if (!ram_) return false;
  }
  if (!charges_.Take(n)) return false;
  std::construct_at(ram_.get() + n, p);
  return true;
}

bool XmsSlots::AllocateBlock() {
  const std::uint32_t k = store_.BlockXMS();
  if (k <= kXmsReserveKB) return false;
  handle_ = store_.GetXms(k < kXmsMaxKB ? k - kXmsReserveKB : kXmsMaxKB);
  return handle_ != 0;
}

bool XmsSlots::Append(PersonStore::Position n, const TPerson& p) {
  if (n > static_cast<PersonStore::Position>(kMaxCacheIndex)) return false;
  if (handle_ == 0 && !AllocateBlock()) return false;
  if (n >= slots()) return false;
  XStorePerson(p, n);
  return true;
}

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

}  // namespace nachspur
