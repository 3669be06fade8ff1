// The address and code index of the persons in the person store.
#include "scanner/person_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

namespace nachspur {
namespace {

// Tables are kept at most this full (in tenths), so that a probe ends after a slot or two.
constexpr std::size_t kLoadTenths = 7;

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

// Each half of the key multiplied by an odd constant, folded so that every key bit reaches
// the product's lower half, and multiplied again: two or three multiplications where a key
// is hashed once per record of a fill. The home slot takes the hash's upper bits, the slot
// byte its lowest seven; both depend on every bit of the key.
std::uint32_t PersonIndex::Table::HashOf(const Key& k) {
  std::uint64_t x = k.lo * 0x9e3779b97f4a7c15ULL + k.hi * 0xc2b2ae3d27d4eb4fULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  return static_cast<std::uint32_t>(x >> 33);
}

template <class KeyAtFn>
std::size_t PersonIndex::Table::SlotOf(const Key& k, std::uint32_t hash, KeyAtFn key_at) const {
  std::size_t removed = kNone;
  for (std::size_t i = Home(hash);; i = Next(i)) {
    const Position p = pos_[i];
    if (p == kEmpty) return removed != kNone ? removed : i;
    if (p == kRemoved) {
      if (removed == kNone) removed = i;
    } else if (HashAgrees(i, hash) && key_at(First(i)) == k) {
      return i;
    }
  }
}

std::size_t PersonIndex::Table::SlotOf(const Key& k, std::uint32_t hash) const {
  return SlotOf(k, hash, [this](Position p) { return KeyAt(p); });
}

template <class KeyAtFn>
void PersonIndex::Table::FillOne(const Key& k, std::uint32_t hash, Position pos,
                                 KeyAtFn key_at) {
  Place(SlotOf(k, hash, key_at), hash, pos);
}

PersonIndex::View PersonIndex::Table::Find(const Key& k) const {
  if (pos_.empty()) return {};
  const std::size_t i = SlotOf(k, HashOf(k));
  const Position& p = pos_[i];
  if (p == kEmpty || p == kRemoved) return {};
  if (NamesList(i)) return lists_[p];
  return {&p, 1};
}

void PersonIndex::Table::Insert(const Key& k, Position pos) {
  if ((taken_ + 1) * 10 > pos_.size() * kLoadTenths) {
    // A rebuild drops the removed marks: the table doubles only where groups fill half of
    // it, so that groups emptied and made again (a code that changes back and forth) do
    // not grow it without end.
    const std::size_t groups = static_cast<std::size_t>(
        std::count_if(pos_.begin(), pos_.end(), [](Position p) { return p < kRemoved; }));
    const bool full = (groups + 1) * 20 > pos_.size() * kLoadTenths;
    Rebuild(std::max<std::size_t>(64, full ? pos_.size() * 2 : pos_.size()));
  }
  const std::uint32_t hash = HashOf(k);
  Place(SlotOf(k, hash), hash, pos);
}

inline void PersonIndex::Table::Place(std::size_t slot, std::uint32_t hash, Position pos) {
  Position& p = pos_[slot];
  if (p == kEmpty || p == kRemoved) {
    if (p == kEmpty) ++taken_;  // a removed mark's slot is counted already
    p = pos;
    tags_[slot] = TagOf(hash);
    return;
  }
  Join(slot, pos);
}

void PersonIndex::Table::Join(std::size_t slot, Position pos) {
  if (!NamesList(slot)) {
    // Room for a few at once: most groups that grow past one stay small.
    Positions v;
    v.reserve(4);
    v.push_back(pos_[slot]);
    lists_.push_back(std::move(v));
    pos_[slot] = static_cast<Position>(lists_.size() - 1);
    tags_[slot] |= kListBit;
  }
  Positions& v = lists_[pos_[slot]];
  if (pos > v.back()) {
    v.push_back(pos);  // the usual case: fills and appends come in position order
  } else {
    v.insert(std::lower_bound(v.begin(), v.end(), pos), pos);
  }
}

void PersonIndex::Table::Erase(const Key& k, Position pos) {
  if (pos_.empty()) return;
  const std::uint32_t hash = HashOf(k);
  // `pos` lies in one group only: the slot with `k`'s hash bits that holds it is that
  // group's.
  for (std::size_t i = Home(hash); pos_[i] != kEmpty; i = Next(i)) {
    if (pos_[i] == kRemoved || !HashAgrees(i, hash)) continue;
    if (!NamesList(i)) {
      if (pos_[i] != pos) continue;
      pos_[i] = kRemoved;
      return;
    }
    Positions& v = lists_[pos_[i]];
    auto at = std::lower_bound(v.begin(), v.end(), pos);
    if (at == v.end() || *at != pos) continue;
    v.erase(at);
    if (v.empty()) {
      v.shrink_to_fit();
      pos_[i] = kRemoved;
    }
    return;
  }
}

// The new slots are made beside the old ones and take their place only once every group's
// key was read: a record that cannot be read leaves the table as it was.
void PersonIndex::Table::Rebuild(std::size_t size) {
  std::vector<Position> pos(size, kEmpty);
  auto tags = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  std::size_t taken = 0;
  for (std::size_t k = 0; k < pos_.size(); ++k) {
    if (pos_[k] == kEmpty || pos_[k] == kRemoved) continue;
    const std::uint32_t hash = HashOf(KeyAt(First(k)));
    std::size_t i = HomeIn(hash, size);
    while (pos[i] != kEmpty) i = i + 1 == size ? 0 : i + 1;
    pos[i] = pos_[k];
    tags[i] = tags_[k];
    ++taken;
  }
  pos_.swap(pos);
  tags_.swap(tags);
  taken_ = taken;
}

void PersonIndex::Table::Reserve(std::size_t groups) {
  const std::size_t size = groups * 10 / kLoadTenths + 1;
  if (size > pos_.size()) Rebuild(size);
}

void PersonIndex::Reserve(std::size_t persons) {
  by_address_.Reserve(persons);
  by_code_.Reserve(persons);
}

// Both tables take each record in position order as the pass over the records reaches it.
// The keys come straight off the records' bytes where the records lie one after the other,
// and so do the keys a probe compares (the key functions known here, so that they inline);
// the whole fill's reads are checked once it is done. Each table is written at random; the
// pass hashes the records kAhead places ahead of the one it places and asks for their home
// slots, so that the slots are in the cache when their turn comes. "one message, 1000000
// persons (file)" in `make bench` shows that start-up, and "2 MB buffer, 14000 cached
// persons" a poll that builds the index of every person.
void PersonIndex::Fill(std::size_t n) {
  Reserve(n);
  const unsigned char* bytes = n > 0 ? records_.BytesAt(0, n) : nullptr;
  if (!bytes) {
    auto address_at = [this](Position p) { return by_address_.KeyAt(p); };
    auto code_at = [this](Position p) { return by_code_.KeyAt(p); };
    for (std::size_t k = 0; k < n; ++k) {
      const auto pos = static_cast<Position>(k);
      const TPerson p = records_.At(pos);
      const Key a = AddressKey(p.Adresse);
      by_address_.FillOne(a, Table::HashOf(a), pos, address_at);
      if (p.Mailer == MNone) continue;
      const Key c = CodeKey(p);
      by_code_.FillOne(c, Table::HashOf(c), pos, code_at);
    }
    return;
  }
  auto address_at = [bytes](Position p) { return AddressKeyOfBytes(bytes + p * kPersonSize); };
  auto code_at = [bytes](Position p) { return CodeKeyOfBytes(bytes + p * kPersonSize); };
  // The hashes of the records k .. k + kAhead - 1, at their position modulo kAhead.
  constexpr std::size_t kAhead = 16;
  std::uint32_t address_hash[kAhead], code_hash[kAhead];
  auto look_ahead = [&](std::size_t k) {
    const unsigned char* r = bytes + k * kPersonSize;
    address_hash[k % kAhead] = Table::HashOf(AddressKeyOfBytes(r));
    by_address_.Prefetch(address_hash[k % kAhead]);
    if (r[kMailerAt] != MNone) {
      code_hash[k % kAhead] = Table::HashOf(CodeKeyOfBytes(r));
      by_code_.Prefetch(code_hash[k % kAhead]);
    }
  };
  for (std::size_t k = 0; k < std::min(n, kAhead); ++k) look_ahead(k);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char* r = bytes + k * kPersonSize;
    const auto pos = static_cast<Position>(k);
    by_address_.FillOne(AddressKeyOfBytes(r), address_hash[k % kAhead], pos, address_at);
    if (r[kMailerAt] != MNone) {
      by_code_.FillOne(CodeKeyOfBytes(r), code_hash[k % kAhead], pos, code_at);
    }
    if (k + kAhead < n) look_ahead(k + kAhead);
  }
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
