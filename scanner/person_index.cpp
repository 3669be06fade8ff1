// The address and code index of the persons in the person store.
#include "scanner/person_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace nachspur {
namespace {

constexpr std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Tables are kept at most this full (in tenths), so that a probe ends after a slot or two.
constexpr std::size_t kLoadTenths = 7;

// A slot array up to this size stays in the processor's second-level cache while a fill
// writes it at random: such a fill takes its records in position order, without sorting
// them by their slots first.
constexpr std::size_t kSortedFillBytes = std::size_t{1} << 18;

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

// The address words lie little-endian in the record's first 8 bytes, in the order of the
// key's bits: on a little-endian machine the key is those bytes as they lie.
PersonIndex::Key PersonIndex::AddressKeyOfBytes(const unsigned char* r) {
  if constexpr (std::endian::native == std::endian::little) {
    Key k;
    std::memcpy(&k.lo, r, kAddressBytes);
    return k;
  } else {
    return AddressKey(DecodePerson(r).Adresse);
  }
}

PersonIndex::Key PersonIndex::CodeKeyOfBytes(const unsigned char* r) {
  Key k;
  std::memcpy(&k.lo, r + kCodeAt, 8);
  std::memcpy(&k.hi, r + kCodeAt + 8, 3);
  if constexpr (std::endian::native == std::endian::little) {
    k.hi = k.hi << 8 | r[kMailerAt];
    return k;
  } else {
    return CodeKey(DecodePerson(r));
  }
}

PersonIndex::Key PersonIndex::Table::KeyAt(Position pos) const {
  if (const unsigned char* r = records_.BytesAt(pos)) {
    const Key k = KeyOfBytes(r);
    records_.BytesRead();
    return k;
  }
  return key_of_(records_.At(pos));
}

std::uint32_t PersonIndex::Table::HashOf(const Key& k) {
  constexpr std::uint64_t kOffset = 0x9e3779b97f4a7c15ULL;
  // An address key's upper half is zero: its mix is known beforehand.
  constexpr std::uint64_t kZeroHi = Mix(kOffset);
  return static_cast<std::uint32_t>(Mix(k.lo ^ (k.hi == 0 ? kZeroHi : Mix(k.hi + kOffset))) >> 33);
}

template <class KeyFn>
std::size_t PersonIndex::Table::SlotOf(std::uint32_t hash, KeyFn key) const {
  std::size_t removed = kNone;
  for (std::size_t i = Home(hash);; i = Next(i)) {
    const Slot& s = slots_[i];
    if (s.pos == kEmpty) return removed != kNone ? removed : i;
    if (s.pos == kRemoved) {
      if (removed == kNone) removed = i;
    } else if (HashIn(s) == hash && KeyAt(First(s)) == key()) {
      return i;
    }
  }
}

std::size_t PersonIndex::Table::SlotOf(const Key& k, std::uint32_t hash) const {
  return SlotOf(hash, [&k] { return k; });
}

PersonIndex::View PersonIndex::Table::Find(const Key& k) const {
  if (slots_.empty()) return {};
  const Slot& s = slots_[SlotOf(k, HashOf(k))];
  if (s.pos == kEmpty || s.pos == kRemoved) return {};
  if (NamesList(s)) return lists_[s.pos];
  return {&s.pos, 1};
}

void PersonIndex::Table::Insert(const Key& k, Position pos) {
  if ((taken_ + 1) * 10 > slots_.size() * kLoadTenths) {
    // A rebuild drops the removed marks: the table doubles only where groups fill half of
    // it, so that groups emptied and made again (a code that changes back and forth) do
    // not grow it without end.
    const std::size_t groups = static_cast<std::size_t>(std::count_if(
        slots_.begin(), slots_.end(), [](const Slot& s) { return s.pos < kRemoved; }));
    const bool full = (groups + 1) * 20 > slots_.size() * kLoadTenths;
    Rebuild(std::max<std::size_t>(64, full ? slots_.size() * 2 : slots_.size()));
  }
  const std::uint32_t hash = HashOf(k);
  Place(SlotOf(k, hash), hash, pos);
}

inline void PersonIndex::Table::Place(std::size_t slot, std::uint32_t hash, Position pos) {
  Slot& s = slots_[slot];
  if (s.pos == kEmpty || s.pos == kRemoved) {
    if (s.pos == kEmpty) ++taken_;  // a removed mark's slot is counted already
    s.pos = pos;
    s.tag = TagOf(hash);
    return;
  }
  Join(s, pos);
}

void PersonIndex::Table::Join(Slot& s, Position pos) {
  if (!NamesList(s)) {
    lists_.push_back({s.pos});
    s.pos = static_cast<Position>(lists_.size() - 1);
    s.tag |= kListBit;
  }
  Positions& v = lists_[s.pos];
  v.insert(std::lower_bound(v.begin(), v.end(), pos), pos);
}

void PersonIndex::Table::Collect(std::size_t n, std::vector<Slot>& order) const {
  order.reserve(n);
  if (const unsigned char* bytes = n > 0 ? records_.BytesAt(0, n) : nullptr) {
    // The keys straight off the bytes, the key functions known here so that they inline.
    // The whole fill's reads are checked once it is done.
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned char* r = bytes + k * kPersonSize;
      if (by_code_) {
        if (r[kMailerAt] != MNone) {
          order.push_back({static_cast<Position>(k), TagOf(HashOf(CodeKeyOfBytes(r)))});
        }
      } else {
        order.push_back({static_cast<Position>(k), TagOf(HashOf(AddressKeyOfBytes(r)))});
      }
    }
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const auto pos = static_cast<Position>(k);
    const TPerson p = records_.At(pos);
    if (!by_code_ || p.Mailer != MNone) order.push_back({pos, TagOf(HashOf(key_of_(p)))});
  }
}

void PersonIndex::Table::Fill(std::size_t n) {
  // Each record's hash and position; for a large table sorted by the hash's upper 16 bits
  // (stably, so a group's positions stay ascending) in two passes of a radix sort whose
  // scratch is the slot array. The home slot grows with the hash, so the records then come
  // in the order of their home slots but for neighbours some slots apart, and the table is
  // written front to back. `make bench` shows it in "one message, 1000000 persons (file)":
  // the start-up there takes half the time it takes with an Insert per record. A small
  // table, which the cache holds whole, is written in position order, where the sort would
  // cost more than it saves: "2 MB buffer, 14000 cached persons" shows it (a poll builds
  // the index of every person).
  std::vector<Slot> order;
  Collect(n, order);
  Reserve(taken_ + order.size());
  if (slots_.size() * sizeof(Slot) > kSortedFillBytes) SortByHome(order);
  std::fill(slots_.begin(), slots_.end(), Slot{});
  for (const Slot& o : order) {
    const std::uint32_t hash = HashIn(o);
    Place(SlotOf(hash, [&] { return KeyAt(o.pos); }), hash, o.pos);
  }
}

void PersonIndex::Table::SortByHome(std::vector<Slot>& order) {
  Slot* from = order.data();
  Slot* to = slots_.data();
  for (int shift = 16; shift < 32; shift += 8) {
    std::size_t start[257] = {};
    for (std::size_t k = 0; k < order.size(); ++k) ++start[(from[k].tag >> shift & 255) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (std::size_t k = 0; k < order.size(); ++k) to[start[from[k].tag >> shift & 255]++] = from[k];
    std::swap(from, to);
  }
  // Two passes: the sorted order is back in `order`, and the slots hold scratch.
}

void PersonIndex::Table::Erase(const Key& k, Position pos) {
  if (slots_.empty()) return;
  const std::uint32_t hash = HashOf(k);
  // `pos` lies in one group only: the slot with `k`'s hash that holds it is that group's.
  for (std::size_t i = Home(hash); slots_[i].pos != kEmpty; i = Next(i)) {
    Slot& s = slots_[i];
    if (s.pos == kRemoved || HashIn(s) != hash) continue;
    if (!NamesList(s)) {
      if (s.pos != pos) continue;
      s.pos = kRemoved;
      return;
    }
    Positions& v = lists_[s.pos];
    auto at = std::lower_bound(v.begin(), v.end(), pos);
    if (at == v.end() || *at != pos) continue;
    v.erase(at);
    if (v.empty()) {
      v.shrink_to_fit();
      s.pos = kRemoved;
    }
    return;
  }
}

void PersonIndex::Table::Rebuild(std::size_t size) {
  std::vector<Slot> old(size);
  old.swap(slots_);
  taken_ = 0;
  for (const Slot& s : old) {
    if (s.pos == kEmpty || s.pos == kRemoved) continue;
    std::size_t i = Home(HashIn(s));
    while (slots_[i].pos != kEmpty) i = Next(i);
    slots_[i] = s;
    ++taken_;
  }
}

void PersonIndex::Table::Reserve(std::size_t groups) {
  const std::size_t size = groups * 10 / kLoadTenths + 1;
  if (size > slots_.size()) Rebuild(size);
}

void PersonIndex::Reserve(std::size_t persons) {
  by_address_.Reserve(persons);
  by_code_.Reserve(persons);
}

void PersonIndex::Fill(std::size_t n) {
  by_address_.Fill(n);
  by_code_.Fill(n);
}

void PersonIndex::Add(Position pos, const TPerson& p) {
  by_address_.Insert(AddressKey(p.Adresse), pos);
  if (p.Mailer != MNone) by_code_.Insert(CodeKey(p), pos);
}

void PersonIndex::Change(Position pos, const TPerson& before, const TPerson& after) {
  if (CodeKey(before) == CodeKey(after)) return;
  if (before.Mailer != MNone) by_code_.Erase(CodeKey(before), pos);
  if (after.Mailer != MNone) by_code_.Insert(CodeKey(after), pos);
}

PersonIndex::View PersonIndex::AtAddress(const TAdresse& a) const {
  return by_address_.Find(AddressKey(a));
}

PersonIndex::View PersonIndex::WithCode(const TPerson& p) const {
  if (p.Mailer == MNone) return {};
  return by_code_.Find(CodeKey(p));
}

}  // namespace nachspur
