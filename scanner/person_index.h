// Where the persons of one address, and of one mail program with one code, lie: positions
// (cache indexes, or file record numbers minus one in file mode) in ascending order, so
// that a walk over them visits the records in the order of a walk over all of them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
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
  struct CodeKey {
    std::uint8_t mailer;
    std::array<char, kCodeLen> code;
    bool operator==(const CodeKey&) const = default;
  };
  struct CodeHash {
    std::size_t operator()(const CodeKey& k) const;
  };
  static std::uint64_t AddressKey(const TAdresse& a);
  static CodeKey KeyOf(const TPerson& p) { return {p.Mailer, p.MailerC}; }

  std::unordered_map<std::uint64_t, Positions> by_address_;
  std::unordered_map<CodeKey, Positions, CodeHash> by_code_;
};

}  // namespace nachspur
