// The database cache in RAM blocks or XMS slots, filled from the file and kept in step.
#include "scanner/person_cache.h"

#include <memory>
#include <new>
#include <vector>

#include "scanner/xms_store.h"
#include "support/console.h"
#include "support/run_error.h"

namespace nachspur {

// Records occupy positions 0 to i without gaps. Fill decodes them from the file and Add appends
// one more; both go through Place, which picks RAM or XMS by Mode and returns false when there is
// no room. Fill sets Mode and restarts i at -1, except in DMNone, where it caches nothing. Get and
// Put check no range, so a position must have been placed before.
void PersonCache::Fill(File& f, DBMode mode) {
  Mode = mode;
  if (Mode == DMNone) return;
  i = -1;
  const std::uint64_t records = f.Size() / kPersonSize;
  f.Seek(kPersonSize);  // record 0 is the version record
  constexpr std::uint64_t kChunk = 1024;
  std::vector<unsigned char> buf(kChunk * kPersonSize);
  // `next` counts file records, so record `next` lands at position next - 1: 2501 records give
  // chunks of 1024, 1024 and 452 for positions 0 to 2499. With no record beyond the version
  // record, i stays -1.
  for (std::uint64_t next = 1; next < records;) {
    const std::uint64_t n = std::min(kChunk, records - next);
    f.ReadExact(buf.data(), n * kPersonSize);
    for (std::uint64_t k = 0; k < n; ++k) {
      if (!Place(i + 1, DecodePerson(&buf[k * kPersonSize]))) {
        throw RunError(203, "cache " + f.path());
      }
      ++i;
    }
    next += n;
  }
}

bool PersonCache::Add(const TPerson& p, Console& console) {
  switch (Mode) {
    case DMNone:
      return false;
    case DMRam:
    case DMXMS:
      if (!stopped_ && Place(i + 1, p)) {
        ++i;
        return true;
      }
      // One refusal is final: were a later record accepted, it would take the position of the one
      // left out.
      stopped_ = true;
      console.WriteLine("Nicht gen\x81gend RAM vorhanden, um weitere Datens\x84tze zu speichern.");
      // The literal is split because the "c" would otherwise be read as another digit of the hex
      // escape.
      console.WriteLine("Beim n\x84" "chsten Starten wird die Datenbank wahrscheinlich nicht mehr");
      console.WriteLine("ins RAM gepuffert werden k\x94nnen...");
      console.WriteLine("");
      console.WriteLine("-> Aus technischen Gr\x81nden kann diese Meldung mehrfach erscheinen <-");
      console.WriteLine("");
      return false;
  }
  console.WriteLine("Unbekannter Datenbankmodus (Weder None noch RAM noch XMS)");
  throw ProgramExit(1);
}

bool PersonCache::Place(std::int32_t n, const TPerson& p) {
  if (n < 0 || n > kMaxCacheIndex) return false;
  return Mode == DMRam ? PlaceRam(n, p) : Mode == DMXMS && PlaceXms(n, p);
}

bool PersonCache::PlaceRam(std::int32_t n, const TPerson& p) {
  if (n >= kRamCapacity) return false;
  // The cache is a prefix: `n` lies in the last block taken or in the next one.
  if (n / kRamBlockRecords == ram_blocks_) {
    if (os_.FreeMemory() < kRamBlockBytes) return false;
    if (!ram_) {
      // Raw storage for the full capacity is taken once, so records never move; only the charges
      // go block by block.
      ram_.reset(static_cast<TPerson*>(
          ::operator new(sizeof(TPerson) * kRamCapacity, std::nothrow)));
      if (!ram_) return false;
    }
    charges_[ram_blocks_++] = MemoryCharge(os_, kRamBlockBytes);
  }
  // The storage holds no objects yet, so the record is constructed here; Put may then assign to
  // it.
  std::construct_at(ram_.get() + n, p);
  return true;
}

bool PersonCache::AllocateXmsBlock() {
  const std::uint32_t k = store_.BlockXMS();
  // Also keeps the unsigned subtraction below from wrapping or asking for 0 KB.
  if (k <= kXmsReserveKB) return false;
  XMS = store_.GetXms(k < kXmsMaxKB ? k - kXmsReserveKB : kXmsMaxKB);
  return XMS != 0;
}

bool PersonCache::PlaceXms(std::int32_t n, const TPerson& p) {
  // The block is requested with the first record and never grows.
  if (XMS == 0 && !AllocateXmsBlock()) return false;
  if (static_cast<std::uint64_t>(n) >= xms_slots()) return false;
  XStorePerson(p, n);
  return true;
}

TPerson PersonCache::Get(std::int32_t n) const {
  if (Mode == DMXMS) return XReadPerson(n);
  return ram_.get()[n];
}

void PersonCache::Put(std::int32_t n, const TPerson& p) {
  if (Mode == DMXMS) {
    XStorePerson(p, n);
  } else {
    ram_.get()[n] = p;
  }
}

void PersonCache::XStorePerson(const TPerson& a, std::int32_t position) {
  std::array<unsigned char, kSlotLength> slot{};
  EncodePerson(a, slot.data());
  // Widened before multiplying, so that the offset cannot wrap at 32 bits.
  const std::uint64_t offset = std::uint64_t{kSlotLength} * static_cast<std::uint32_t>(position);
  store_.WriteXms(XMS, slot.data(), offset, kSlotLength);
}

TPerson PersonCache::XReadPerson(std::int32_t position) const {
  std::array<unsigned char, kSlotLength> slot{};
  const std::uint64_t offset = std::uint64_t{kSlotLength} * static_cast<std::uint32_t>(position);
  store_.ReadXms(XMS, slot.data(), offset, kSlotLength);
  return DecodePerson(slot.data());
}

std::uint64_t PersonCache::xms_slots() const { return store_.BlockBytes(XMS) / kSlotLength; }

}  // namespace nachspur
