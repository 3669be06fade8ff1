// The address and code index of the persons in the cache or the file.
#include "scanner/person_index.h"

#include <algorithm>
#include <cstring>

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

PersonIndex::Key PersonIndex::AddressKey(const TAdresse& a) {
  return {std::uint64_t{a.net} | std::uint64_t{a.zone} << 16 | std::uint64_t{a.box} << 32 |
              std::uint64_t{a.point} << 48,
          0};
}

PersonIndex::Key PersonIndex::CodeKey(const TPerson& p) {
  Key k;
  std::memcpy(&k.lo, p.MailerC.data(), 8);
  std::memcpy(&k.hi, p.MailerC.data() + 8, 3);
  k.hi = k.hi << 8 | p.Mailer;
  return k;
}

std::uint64_t PersonIndex::Table::HashOf(const Key& k) {
  return Mix(k.lo ^ Mix(k.hi + 0x9e3779b97f4a7c15ULL));
}

std::size_t PersonIndex::Table::SlotOf(const Key& k, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t print = hash >> 32 << 32;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & ~0xFFFFFFFFULL) == print && groups_[(slot & 0xFFFFFFFFULL) - 1].key == k) return i;
  }
}

const PersonIndex::Positions* PersonIndex::Table::Find(const Key& k) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t slot = slots_[SlotOf(k, HashOf(k))];
  return slot == 0 ? nullptr : &groups_[(slot & 0xFFFFFFFFULL) - 1].positions;
}

PersonIndex::Positions& PersonIndex::Table::Get(const Key& k) {
  if ((groups_.size() + 1) * 2 > slots_.size()) Grow();
  const std::uint64_t hash = HashOf(k);
  std::uint64_t& slot = slots_[SlotOf(k, hash)];
  if (slot == 0) {
    groups_.push_back({k, {}});
    slot = (hash >> 32 << 32) | groups_.size();
  }
  return groups_[(slot & 0xFFFFFFFFULL) - 1].positions;
}

void PersonIndex::Table::Grow() {
  slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const std::uint64_t hash = HashOf(groups_[g].key);
    slots_[SlotOf(groups_[g].key, hash)] = (hash >> 32 << 32) | (g + 1);
  }
}

void PersonIndex::Table::Clear() {
  slots_.clear();
  groups_.clear();
}

void PersonIndex::Clear() {
  by_address_.Clear();
  by_code_.Clear();
}

void PersonIndex::Add(std::int64_t pos, const TPerson& p) {
  by_address_.Get(AddressKey(p.Adresse)).push_back(pos);
  if (p.Mailer != MNone) by_code_.Get(CodeKey(p)).push_back(pos);
}

// A group that becomes empty keeps its key; it is found again as an empty group.
void PersonIndex::Change(std::int64_t pos, const TPerson& before, const TPerson& after) {
  if (CodeKey(before) == CodeKey(after)) return;
  if (before.Mailer != MNone) {
    Positions& v = by_code_.Get(CodeKey(before));
    auto at = std::lower_bound(v.begin(), v.end(), pos);
    if (at != v.end() && *at == pos) v.erase(at);
  }
  if (after.Mailer != MNone) {
    Positions& v = by_code_.Get(CodeKey(after));
    v.insert(std::lower_bound(v.begin(), v.end(), pos), pos);
  }
}

const PersonIndex::Positions& PersonIndex::AtAddress(const TAdresse& a) const {
  const Positions* v = by_address_.Find(AddressKey(a));
  return v ? *v : kNone;
}

const PersonIndex::Positions& PersonIndex::WithCode(const TPerson& p) const {
  if (p.Mailer == MNone) return kNone;
  const Positions* v = by_code_.Find(CodeKey(p));
  return v ? *v : kNone;
}

}  // namespace nachspur
