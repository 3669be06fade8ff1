// KnownSenders: the memo of a scan's senders whose registration had no effect at all, so that
// a repeat of one of them costs a look-up and one record compare instead of the search.
//
// Almost every message of a poll comes from a sender whose record already holds exactly that
// sender: the search stops at that record (known, unchanged), no finding is made and nothing
// is written. The memo keeps such a sender where the record q that identified it holds the
// sender's own 40 bytes (address, name, mail program, code; the common case), with q and the
// record's status byte: 48 bytes an entry. A sender that the EXCLUDE list matches is kept as well
// (that match depends on the sender and the configuration only). A repeat is sure to come out
// the same while record q still holds the same bytes, read through the store (which makes a
// database cut short under the run the same read error as the search's reads: q is the last
// record the search reads, and a cut takes a tail). No other change can matter:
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
// doubling), and allocates nothing per sender. SavePerson without it is its plain twin;
// `make bench` shows it in the scan rows and in BM_SavePersonKnownSenderRemembered beside
// BM_SavePersonKnownSender (the same senders without the memo).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "persondata/person.h"

#include "scanner/person_index.h"

namespace nachspur {

class PersonStore;

class KnownSenders {
 public:
  // The fields of a sender that its registration reads: address, name, mail program, code.
  struct Key {
    std::array<std::uint64_t, 5> words;
    std::uint32_t hash;  // never 0: 0 marks an empty slot
  };
  static Key KeyOf(const TPerson& A);

  // True when the sender of `key` is known to need nothing: excluded, or identified by a
  // record that still holds the bytes it held then. The record is read through `store`: a
  // database cut short under it is run-time error 100.
  bool NothingToDo(const PersonStore& store, const Key& key);
  // Remembers a sender that the EXCLUDE list matched.
  void RememberExcluded(const Key& key);
  // Remembers a sender whose search stopped at its own record `q` with nothing to change
  // there, where `q` holds the sender's 40 bytes in place (so a sender found by its code at
  // another address, and every sender of a store that holds no bytes in place, is not).
  void RememberIdentified(const PersonStore& store, const Key& key, std::int64_t q);

  std::size_t size() const { return used_; }

  // At most this many slots, filled to three quarters; beyond, senders are not remembered.
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 15;

 private:
  struct Entry {
    std::array<std::uint64_t, 5> key;  // and the first 40 bytes of record q
    PersonIndex::Position q;
    std::uint8_t status;  // the last byte of record q
    bool excluded;
  };

  // The slot that holds `key`, or the empty slot where it would go; kNone where the table
  // has no room (never grown, or full).
  std::size_t Find(const Key& key) const;
  Entry* Slot(const Key& key);  // the entry to fill for `key`, or nullptr
  void Grow();

  static constexpr std::size_t kNone = ~std::size_t{0};
  std::vector<std::uint32_t> tags_;  // the hash of each slot's key; 0 for an empty slot
  std::unique_ptr<Entry[]> entries_;  // left unwritten where the slot is empty
  std::size_t used_ = 0;
};

}  // namespace nachspur
