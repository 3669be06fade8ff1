// KnownSenders: the memo of a scan's senders whose registration had no effect at all, so that
// a repeat of one of them costs a look-up and one record compare instead of the search.
//
// Almost every message of a poll comes from a sender whose record already holds exactly that
// sender: the search stops at that record (known, unchanged), no finding is made and nothing
// is written. The memo keeps such a sender where the record q that identified it holds the
// sender's own 40 bytes (address, name, mail program, code; the common case), with q and the
// record's status byte. A sender that the EXCLUDE list matches is kept as well (that match
// depends on the sender and the configuration only). A repeat is sure to come out the same
// while record q still holds the same bytes, read through the store (which makes a database
// cut short under the run the same read error as the search's reads: q is the last record the
// search reads, and a cut takes a tail). No other change can matter:
//   - a record before q is rewritten only where it identified a sender at its own address,
//     and keeps that address and its name. Had it the sender's name and address, it would
//     have identified the sender before q; so at most it comes to share the sender's code,
//     and a record of the sender's name found by its code identifies without a change: the
//     outcome is again that nothing is found or written;
//   - a record before q that comes to conflict changes nothing for a known, unchanged sender;
//   - appended records lie behind every q.
// A store that holds no record bytes to read in place (the XMS slots) remembers no identified
// sender: every sender there but an excluded one takes the full registration.
//
// The memo is per run and store, bounded (a capped open-addressing table that grows by
// doubling), and allocates nothing per sender. An entry is one cache line (the key, its hash,
// q and the status byte), so that a look-up at random in a table of some 15 000 senders costs
// that line and the record's. The look-up is inline, for the scan's loop to make it without
// a call. SavePerson without it is its plain twin; `make bench` shows it in the scan rows and
// in BM_SavePersonKnownSenderRemembered beside BM_SavePersonKnownSender (the same senders
// without the memo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "persondata/person.h"

#include "scanner/person_index.h"
#include "scanner/person_store.h"
#include "scanner/store_backends.h"

namespace nachspur {

class KnownSenders {
 public:
  // The first `warm_up` senders are registered in full without a look-up; the memo learns
  // from then on.
  explicit KnownSenders(std::uint64_t warm_up = 0) : plain_left_(warm_up) {}
  KnownSenders(const KnownSenders&) = delete;
  KnownSenders& operator=(const KnownSenders&) = delete;

  // The fields of a sender that its registration reads: address, name, mail program, code,
  // the first 40 bytes of its TPerson as they lie there (no padding between them), with their
  // hash. Valid while that TPerson is.
  struct Key {
    const unsigned char* bytes;
    std::uint32_t hash;  // never 0: 0 marks an empty slot
  };
  static_assert(offsetof(TPerson, Name) == 8 && offsetof(TPerson, Mailer) == 28 &&
                offsetof(TPerson, MailerC) == 29 && offsetof(TPerson, Status) == 40);
  static Key KeyOf(const TPerson& A) {
    const auto* p = reinterpret_cast<const unsigned char*>(&A);
    // Each word times an odd constant of its own, then the sum's bits mixed once.
    const std::uint64_t sum = (WordAt(p) * 0x9e3779b97f4a7c15ULL) ^
                              (WordAt(p + 8) * 0xc2b2ae3d27d4eb4fULL) ^
                              (WordAt(p + 16) * 0x165667b19e3779f9ULL) ^
                              (WordAt(p + 24) * 0xd6e8feb86659fd93ULL) ^
                              (WordAt(p + 32) * 0xff51afd7ed558ccdULL);
    const auto h = static_cast<std::uint32_t>(((sum ^ (sum >> 29)) * 0xff51afd7ed558ccdULL) >> 32);
    return {p, h == 0 ? 1u : h};
  }

  // True when the sender of `key` is known to need nothing: excluded, or identified by a
  // record that still holds the bytes it held then. The record is read through `store`: a
  // database cut short under it is run-time error 100.
  bool NothingToDo(const PersonStore& store, const Key& key) const {
    if (mask_ == 0) return false;
    const Entry* e = Find(key);
    if (e->tag == 0) return false;
    if (e->excluded) return true;
    const unsigned char* r = store.BytesAtInline(e->q);
    if (r == nullptr) return false;
    const bool same = SameKey(r, key.bytes) && r[kPersonSize - 1] == e->status;
    // The bytes of a record the database no longer holds are zeros: the read is an error then,
    // as the search's would be.
    store.BytesRead();
    return same;
  }
  // Remembers a sender that the EXCLUDE list matched.
  void RememberExcluded(const Key& key);
  // Remembers a sender whose search stopped at its own record `q` with nothing to change
  // there, where `q` holds the sender's 40 bytes in place (so a sender found by its code at
  // another address, and every sender of a store that holds no bytes in place, is not).
  void RememberIdentified(const PersonStore& store, const Key& key, std::int64_t q);

  std::size_t size() const { return used_; }
  // True for a sender of the warm-up, which counts it.
  bool WarmingUp() {
    if (plain_left_ == 0) [[likely]] return false;
    --plain_left_;
    return true;
  }

  // At most this many slots, filled to three quarters; beyond, senders are not remembered.
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 15;

 private:
  static constexpr std::size_t kKeyBytes = 40;
  struct alignas(64) Entry {
    unsigned char key[kKeyBytes];  // and the first 40 bytes of record q
    std::uint32_t tag;  // the key's hash; 0 for an empty slot (the table starts zeroed)
    PersonIndex::Position q;
    std::uint8_t status;  // the last byte of record q
    bool excluded;
  };
  static_assert(sizeof(Entry) == 64);

  static std::uint64_t WordAt(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  // The 40 key bytes at `a` and `b`, in five words (scalar loads: no local array for the
  // stack protector to guard on the look-up).
  static bool SameKey(const unsigned char* a, const unsigned char* b) {
    return ((WordAt(a) ^ WordAt(b)) | (WordAt(a + 8) ^ WordAt(b + 8)) |
            (WordAt(a + 16) ^ WordAt(b + 16)) | (WordAt(a + 24) ^ WordAt(b + 24)) |
            (WordAt(a + 32) ^ WordAt(b + 32))) == 0;
  }
  // The slot that holds `key`, or the empty slot where it would go; the table is never full.
  Entry* Find(const Key& key) const {
    for (std::size_t i = key.hash & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.tag == 0 || (e.tag == key.hash && SameKey(e.key, key.bytes))) return &e;
    }
  }
  Entry* Slot(const Key& key);  // the entry to fill for `key`, or nullptr
  void Grow();

  // The slots come zeroed from calloc: a large table is fresh pages that the system zeroes
  // as they are first touched, not a pass over all of it at each doubling.
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> memory_;
  Entry* entries_ = nullptr;  // memory_, aligned to the cache line
  std::uint64_t plain_left_ = 0;  // senders of the warm-up still to come
  std::size_t mask_ = 0;      // the number of slots less one; 0 before the first
  std::size_t used_ = 0;
};

}  // namespace nachspur
