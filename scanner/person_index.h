// Where the persons of one address, and of one mail program with one code, lie: positions
// (cache indexes, or file record numbers minus one in file mode) in ascending order, so
// that a walk over them visits the records in the order of a walk over all of them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "persondata/person.h"

namespace nachspur {

class PersonIndex {
 public:
  using Positions = std::vector<std::int64_t>;
  // The positions of one group; valid until the next Add or Change.
  using View = std::span<const std::int64_t>;

  void Clear();
  // Adds the record at `pos`, which lies behind every position added before.
  void Add(std::int64_t pos, const TPerson& p);
  // The record at `pos` changed from `before` to `after`; both have the same address.
  void Change(std::int64_t pos, const TPerson& before, const TPerson& after);

  // Every position whose address equals `a`.
  View AtAddress(const TAdresse& a) const;
  // Every position with `p`'s Mailer and all 11 bytes of its MailerC; empty for MNone
  // (records without a mail program are not indexed by code).
  View WithCode(const TPerson& p) const;

  // Hints that AtAddress(a), or WithCode(p), follows soon: the scanner knows a sender some
  // lines before it registers it, time enough to bring the slot into the cache.
  void PrefetchAddress(const TAdresse& a) const;
  void PrefetchCode(const TPerson& p) const;

 private:
  // A key of 16 bytes: the address words, or the mail program and the code.
  struct Key {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const Key&) const = default;
  };
  // Open addressing with linear probing. A slot holds its key and, for a group of at most
  // one record, that record's position, so the usual lookup reads a single slot; a larger
  // group keeps its positions in a list of its own.
  class Table {
   public:
    View Find(const Key& k) const;
    // Puts `pos` into the group of `k` in ascending order, making the group if it is new.
    void Insert(const Key& k, std::int64_t pos);
    // Takes `pos` out of the group of `k`, if it is there; an emptied group stays empty.
    void Erase(const Key& k, std::int64_t pos);
    void Clear();
    void Prefetch(const Key& k) const;

   private:
    struct Slot {
      Key key;
      std::int64_t one = 0;     // the position of a group held in the slot
      std::uint32_t count = 0;  // positions held in the slot (0 or 1)
      std::uint32_t list = 0;   // 0: free; 1: the group is held in the slot; else lists_[list - 2]
    };
    static std::uint64_t HashOf(const Key& k);
    // The slot holding `k`, or the free slot where it belongs.
    std::size_t SlotOf(const Key& k) const;
    void Grow();
    std::vector<Slot> slots_;
    std::vector<Positions> lists_;
    std::size_t used_ = 0;
  };
  static Key AddressKey(const TAdresse& a);
  static Key CodeKey(const TPerson& p);

  Table by_address_;
  Table by_code_;
};

}  // namespace nachspur
