// The address and code index of the persons in the cache or the file.
#include "scanner/person_index.h"

#include <algorithm>

namespace nachspur {
namespace {

const PersonIndex::Positions kNone;

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

std::size_t PersonIndex::CodeHash::operator()(const CodeKey& k) const {
  std::uint64_t lo = 0, hi = 0;
  std::memcpy(&lo, k.code.data(), 8);
  std::memcpy(&hi, k.code.data() + 8, 3);
  hi = (hi << 8) | k.mailer;
  return static_cast<std::size_t>(Mix(lo ^ Mix(hi)));
}

std::uint64_t PersonIndex::AddressKey(const TAdresse& a) {
  return std::uint64_t{a.net} | std::uint64_t{a.zone} << 16 | std::uint64_t{a.box} << 32 |
         std::uint64_t{a.point} << 48;
}

void PersonIndex::Clear() {
  by_address_.clear();
  by_code_.clear();
}

void PersonIndex::Add(std::int64_t pos, const TPerson& p) {
  by_address_[AddressKey(p.Adresse)].push_back(pos);
  if (p.Mailer != MNone) by_code_[KeyOf(p)].push_back(pos);
}

void PersonIndex::Change(std::int64_t pos, const TPerson& before, const TPerson& after) {
  if (KeyOf(before) == KeyOf(after)) return;
  if (before.Mailer != MNone) {
    auto it = by_code_.find(KeyOf(before));
    if (it != by_code_.end()) {
      Positions& v = it->second;
      auto at = std::lower_bound(v.begin(), v.end(), pos);
      if (at != v.end() && *at == pos) v.erase(at);
      if (v.empty()) by_code_.erase(it);
    }
  }
  if (after.Mailer != MNone) {
    Positions& v = by_code_[KeyOf(after)];
    v.insert(std::lower_bound(v.begin(), v.end(), pos), pos);
  }
}

const PersonIndex::Positions& PersonIndex::AtAddress(const TAdresse& a) const {
  auto it = by_address_.find(AddressKey(a));
  return it == by_address_.end() ? kNone : it->second;
}

const PersonIndex::Positions& PersonIndex::WithCode(const TPerson& p) const {
  if (p.Mailer == MNone) return kNone;
  auto it = by_code_.find(KeyOf(p));
  return it == by_code_.end() ? kNone : it->second;
}

}  // namespace nachspur
