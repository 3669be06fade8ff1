// KnownSenders: the filling of the memo; the look-up is inline in the header.
#include "scanner/known_senders.h"

#include <cstring>
#include <new>

namespace nachspur {

// A hash table with open addressing keeps one entry per sender key: Slot finds or claims it, Grow
// doubles the table, and the Remember functions fill in the outcome. A tag of 0 marks a free slot.
// An entry pointer holds only until the next growth.
KnownSenders::Entry* KnownSenders::Slot(const Key& key) {
  if (mask_ == 0) Grow();
  Entry* e = Find(key);
  if (e->tag != 0) return e;
  // At most three quarters fill up: with 256 slots the 193rd key (772 > 768) doubles the table
  // first. At kMaxSlots a new key gets null.
  if (4 * (used_ + 1) > 3 * (mask_ + 1)) {
    if (mask_ + 1 >= kMaxSlots) return nullptr;
    Grow();
    e = Find(key);
  }
  e->tag = key.hash;
  std::memcpy(e->key, key.bytes, kKeyBytes);
  ++used_;
  return e;
}

void KnownSenders::Grow() {
  const std::size_t slots = mask_ == 0 ? 256 : 2 * (mask_ + 1);
  // The one extra entry gives std::align room to move the start forward.
  std::unique_ptr<void, Free> memory(std::calloc(slots + 1, sizeof(Entry)));
  if (memory == nullptr) throw std::bad_alloc();
  // An all-zero Entry is an empty slot; the objects begin their life in the zeroed bytes.
  void* aligned = memory.get();
  std::size_t space = (slots + 1) * sizeof(Entry);
  auto* entries = static_cast<Entry*>(std::align(alignof(Entry), slots * sizeof(Entry), aligned, space));
  const std::size_t mask = slots - 1;
  for (std::size_t k = 0; mask_ != 0 && k <= mask_; ++k) {
    const Entry& old = entries_[k];
    if (old.tag == 0) continue;
    std::size_t i = old.tag & mask;
    while (entries[i].tag != 0) i = (i + 1) & mask;
    entries[i] = old;
  }
  memory_ = std::move(memory);
  entries_ = entries;
  mask_ = mask;
}

void KnownSenders::RememberExcluded(const Key& key) {
  if (Entry* e = Slot(key)) e->excluded = true;
}

void KnownSenders::RememberIdentified(const PersonStore& store, const Key& key, std::int64_t q) {
  const auto pos = static_cast<PersonIndex::Position>(q);
  const unsigned char* r = store.BytesAt(pos);
  if (r == nullptr) return;
  const std::uint8_t status = r[kPersonSize - 1];
  const bool own = SameKey(r, key.bytes);
  store.BytesRead();
  // A record whose bytes differ from the key leaves the memo as it was.
  if (!own) return;
  if (Entry* e = Slot(key)) {
    e->excluded = false;
    e->q = pos;
    e->status = status;
  }
}

}  // namespace nachspur
