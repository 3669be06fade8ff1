// KnownSenders: the look-up that lets a repeat of an unchanged sender skip the search.
#include "scanner/known_senders.h"

#include <cstddef>
#include <cstring>

#include "scanner/person_store.h"

namespace nachspur {
namespace {

inline std::uint64_t Mix(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * 0xff51afd7ed558ccdULL;
  return h ^ (h >> 32);
}

}  // namespace

// The key is the first 40 bytes of the person: address, name, mail program, code, with no
// padding between them.
static_assert(offsetof(TPerson, Name) == 8 && offsetof(TPerson, Mailer) == 28 &&
              offsetof(TPerson, MailerC) == 29 && offsetof(TPerson, Status) == 40);

KnownSenders::Key KnownSenders::KeyOf(const TPerson& A) {
  Key k;
  std::memcpy(k.words.data(), &A, sizeof k.words);
  // Each word times an odd constant of its own, then the sum's bits mixed once.
  const std::uint64_t sum =
      (k.words[0] * 0x9e3779b97f4a7c15ULL) ^ (k.words[1] * 0xc2b2ae3d27d4eb4fULL) ^
      (k.words[2] * 0x165667b19e3779f9ULL) ^ (k.words[3] * 0xd6e8feb86659fd93ULL) ^
      (k.words[4] * 0xff51afd7ed558ccdULL);
  const std::uint64_t h = Mix(sum ^ (sum >> 29), 0);
  k.hash = static_cast<std::uint32_t>(h >> 32);
  if (k.hash == 0) k.hash = 1;
  return k;
}

namespace {

bool SameWords(const std::array<std::uint64_t, 5>& a, const std::array<std::uint64_t, 5>& b) {
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4])) == 0;
}

inline std::uint64_t WordAt(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The 41 bytes of a record against a key and a status byte, in five words and a byte (scalar
// loads: no local array for the stack protector to guard on this path).
bool SameRecord(const unsigned char* r, const std::array<std::uint64_t, 5>& key,
                std::uint8_t status) {
  return ((WordAt(r) ^ key[0]) | (WordAt(r + 8) ^ key[1]) | (WordAt(r + 16) ^ key[2]) |
          (WordAt(r + 24) ^ key[3]) | (WordAt(r + 32) ^ key[4])) == 0 &&
         r[40] == status;
}

}  // namespace

std::size_t KnownSenders::Find(const Key& key) const {
  const std::size_t mask = tags_.size() - 1;
  for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
    if (tags_[i] == 0) return i;
    if (tags_[i] == key.hash && SameWords(entries_[i].key, key.words)) return i;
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
  const bool same = SameRecord(r, e.key, e.status);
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
  const std::uint8_t status = r[kPersonSize - 1];
  const bool own = SameRecord(r, key.words, status);
  store.BytesRead();
  if (!own) return;
  if (Entry* e = Slot(key)) {
    e->key = key.words;
    e->excluded = false;
    e->q = pos;
    e->status = status;
  }
}

}  // namespace nachspur
