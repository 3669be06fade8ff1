// Where the persons of one address, and of one mail program with one code, lie: positions
// (cache indexes, or file record numbers minus one in file mode) in ascending order, so
// that a walk over them visits the records in the order of a walk over all of them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "persondata/person.h"

namespace nachspur {

class PersonIndex {
 public:
  using Positions = std::vector<std::int64_t>;

  void Clear();
  // Adds the record at `pos`, which lies behind every position added before.
  void Add(std::int64_t pos, const TPerson& p);
  // The record at `pos` changed from `before` to `after`; both have the same address.
  void Change(std::int64_t pos, const TPerson& before, const TPerson& after);

  // Every position whose address equals `a`.
  const Positions& AtAddress(const TAdresse& a) const;
  // Every position with `p`'s Mailer and all 11 bytes of its MailerC; empty for MNone
  // (records without a mail program are not indexed by code).
  const Positions& WithCode(const TPerson& p) const;

 private:
  // A key of 16 bytes: the address words, or the mail program and the code.
  struct Key {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const Key&) const = default;
  };
  // Open addressing with linear probing over compact slots: the upper half of a slot is
  // a fingerprint of its key's hash, the lower half its group number + 1 (0: free), so a
  // lookup reads one small slot array and then the one group it names. A group found stays
  // valid until the next Get.
  class Table {
   public:
    const Positions* Find(const Key& k) const;
    Positions& Get(const Key& k);
    void Clear();

   private:
    struct Group {
      Key key;
      Positions positions;
    };
    static std::uint64_t HashOf(const Key& k);
    // The slot holding `k`, or the free slot where it belongs.
    std::size_t SlotOf(const Key& k, std::uint64_t hash) const;
    void Grow();
    std::vector<std::uint64_t> slots_;
    std::vector<Group> groups_;
  };
  static Key AddressKey(const TAdresse& a);
  static Key CodeKey(const TPerson& p);

  Table by_address_;
  Table by_code_;
};

}  // namespace nachspur
