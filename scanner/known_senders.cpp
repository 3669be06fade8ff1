// KnownSenders: the look-up that lets a repeat of an unchanged sender skip the search.
#include "scanner/known_senders.h"

#include <cstring>

#include "scanner/person_store.h"

namespace nachspur {
namespace {

inline std::uint64_t Mix(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * 0xff51afd7ed558ccdULL;
  return h ^ (h >> 32);
}

}  // namespace

KnownSenders::Key KnownSenders::KeyOf(const TPerson& A) {
  static_assert(sizeof(TAdresse) == 8 && kNameLen + 1 + kCodeLen == 32);
  unsigned char b[40];
  std::memcpy(b, &A.Adresse, 8);
  std::memcpy(b + 8, A.Name.data(), kNameLen);
  b[28] = A.Mailer;
  std::memcpy(b + 29, A.MailerC.data(), kCodeLen);
  Key k;
  std::memcpy(k.words.data(), b, sizeof b);
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (const std::uint64_t w : k.words) h = Mix(h, w);
  k.hash = static_cast<std::uint32_t>(h >> 32);
  if (k.hash == 0) k.hash = 1;
  return k;
}

std::size_t KnownSenders::Find(const Key& key) const {
  const std::size_t mask = tags_.size() - 1;
  for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
    if (tags_[i] == 0) return i;
    if (tags_[i] == key.hash && entries_[i].key == key.words) return i;
  }
}

bool KnownSenders::NothingToDo(const PersonStore& store, const Key& key) {
  if (tags_.empty()) return false;
  const std::size_t i = Find(key);
  if (tags_[i] == 0) return false;
  const Entry& e = entries_[i];
  if (e.excluded) return true;
  const unsigned char* r = store.BytesAt(e.q);
  if (r == nullptr) return false;
  const bool same = std::memcmp(r, e.record.data(), kPersonSize) == 0;
  // The bytes of a record the database no longer holds are zeros: the read is an error then,
  // as the search's would be.
  store.BytesRead();
  return same;
}

KnownSenders::Entry* KnownSenders::Slot(const Key& key) {
  if (tags_.empty()) Grow();
  std::size_t i = Find(key);
  if (tags_[i] != 0) return &entries_[i];
  if (4 * (used_ + 1) > 3 * tags_.size()) {
    if (tags_.size() >= kMaxSlots) return nullptr;
    Grow();
    i = Find(key);
  }
  tags_[i] = key.hash;
  ++used_;
  return &entries_[i];
}

void KnownSenders::Grow() {
  const std::size_t slots = tags_.empty() ? 256 : 2 * tags_.size();
  std::vector<std::uint32_t> tags(slots, 0);
  // Not zeroed: only the pages of slots in use are touched.
  auto entries = std::make_unique_for_overwrite<Entry[]>(slots);
  const std::size_t mask = slots - 1;
  for (std::size_t k = 0; k < tags_.size(); ++k) {
    if (tags_[k] == 0) continue;
    std::size_t i = tags_[k] & mask;
    while (tags[i] != 0) i = (i + 1) & mask;
    tags[i] = tags_[k];
    entries[i] = entries_[k];
  }
  tags_ = std::move(tags);
  entries_ = std::move(entries);
}

void KnownSenders::RememberExcluded(const Key& key) {
  if (Entry* e = Slot(key)) {
    e->key = key.words;
    e->excluded = true;
  }
}

void KnownSenders::RememberIdentified(const PersonStore& store, const Key& key, std::int64_t q) {
  const auto pos = static_cast<PersonIndex::Position>(q);
  const unsigned char* r = store.BytesAt(pos);
  if (r == nullptr) return;
  Entry* e = Slot(key);
  if (e != nullptr) {
    e->key = key.words;
    std::memcpy(e->record.data(), r, kPersonSize);
    e->excluded = false;
    e->q = pos;
  }
  store.BytesRead();
}

}  // namespace nachspur
