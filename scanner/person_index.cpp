// The address and code index of the persons in the cache or the file.
#include "scanner/person_index.h"

#include <algorithm>
#include <cstring>

namespace nachspur {
namespace {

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

std::size_t PersonIndex::Table::SlotOf(const Key& k) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = HashOf(k) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.list == 0 || s.key == k) return i;
  }
}

PersonIndex::View PersonIndex::Table::Find(const Key& k) const {
  if (slots_.empty()) return {};
  const Slot& s = slots_[SlotOf(k)];
  if (s.list == 0) return {};
  if (s.list == 1) return {&s.one, s.count};
  return lists_[s.list - 2];
}

void PersonIndex::Table::Insert(const Key& k, std::int64_t pos) {
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  Slot& s = slots_[SlotOf(k)];
  if (s.list == 0) {
    s.key = k;
    s.list = 1;
    ++used_;
  }
  if (s.list == 1) {
    if (s.count == 0) {
      s.one = pos;
      s.count = 1;
      return;
    }
    lists_.push_back({s.one});
    s.list = static_cast<std::uint32_t>(lists_.size() + 1);
    s.count = 0;
  }
  Positions& v = lists_[s.list - 2];
  v.insert(std::lower_bound(v.begin(), v.end(), pos), pos);
}

void PersonIndex::Table::Erase(const Key& k, std::int64_t pos) {
  if (slots_.empty()) return;
  Slot& s = slots_[SlotOf(k)];
  if (s.list == 0) return;
  if (s.list == 1) {
    if (s.count == 1 && s.one == pos) s.count = 0;
    return;
  }
  Positions& v = lists_[s.list - 2];
  auto at = std::lower_bound(v.begin(), v.end(), pos);
  if (at != v.end() && *at == pos) v.erase(at);
}

void PersonIndex::Table::Grow() {
  std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
  old.swap(slots_);
  for (const Slot& s : old) {
    if (s.list != 0) slots_[SlotOf(s.key)] = s;
  }
}

void PersonIndex::Table::Prefetch(const Key& k) const {
#if defined(__GNUC__)
  if (!slots_.empty()) __builtin_prefetch(&slots_[HashOf(k) & (slots_.size() - 1)]);
#else
  (void)k;
#endif
}

void PersonIndex::Table::Clear() {
  slots_.clear();
  lists_.clear();
  used_ = 0;
}

void PersonIndex::Clear() {
  by_address_.Clear();
  by_code_.Clear();
}

void PersonIndex::Add(std::int64_t pos, const TPerson& p) {
  by_address_.Insert(AddressKey(p.Adresse), pos);
  if (p.Mailer != MNone) by_code_.Insert(CodeKey(p), pos);
}

void PersonIndex::Change(std::int64_t pos, const TPerson& before, const TPerson& after) {
  if (CodeKey(before) == CodeKey(after)) return;
  if (before.Mailer != MNone) by_code_.Erase(CodeKey(before), pos);
  if (after.Mailer != MNone) by_code_.Insert(CodeKey(after), pos);
}

void PersonIndex::PrefetchAddress(const TAdresse& a) const {
  by_address_.Prefetch(AddressKey(a));
}

void PersonIndex::PrefetchCode(const TPerson& p) const {
  if (p.Mailer != MNone) by_code_.Prefetch(CodeKey(p));
}

PersonIndex::View PersonIndex::AtAddress(const TAdresse& a) const {
  return by_address_.Find(AddressKey(a));
}

PersonIndex::View PersonIndex::WithCode(const TPerson& p) const {
  if (p.Mailer == MNone) return {};
  return by_code_.Find(CodeKey(p));
}

}  // namespace nachspur
