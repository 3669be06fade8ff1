// Where the persons of one address, and of one mail program with one code, lie: positions
// (the person store's positions: file record numbers minus one) in ascending order, so
// that a walk over them visits the records in the order of a walk over all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "persondata/person.h"

namespace nachspur {

class PersonIndex {
 public:
  using Position = std::uint32_t;
  using Positions = std::vector<Position>;
  // The positions of one group; valid until the next Add or Change.
  using View = std::span<const Position>;

  // The records the positions name. The index keeps no keys of its own: it reads a
  // candidate's record to tell apart two keys whose hashes agree.
  class Records {
   public:
    virtual ~Records() = default;
    virtual TPerson At(Position pos) const = 0;
    // The 41 bytes of the record at `pos`, and of the `count` - 1 behind it one after the
    // other, where the records lie encoded in memory, so that a key is read off them
    // without decoding the record; nullptr where they do not (then At). The bytes are valid
    // until the next write; whoever reads them calls BytesRead afterwards.
    virtual const unsigned char* BytesAt(Position /*pos*/, std::size_t /*count*/ = 1) const {
      return nullptr;
    }
    // Called once the bytes from BytesAt were read: where the memory that shows them could
    // not be read, this throws as At would have.
    virtual void BytesRead() const {}
  };

  explicit PersonIndex(const Records& records)
      : records_(records), by_address_(records, &AddressKeyOf), by_code_(records, &CodeKey, true) {}

  // Makes room for `persons` records, so that adding them moves nothing.
  void Reserve(std::size_t persons);
  // Adds the records at the positions 0..n-1 to the empty index, both tables in one pass
  // over the records.
  void Fill(std::size_t n);
  // Adds the record at `pos`, which lies behind every position added before; the record
  // must already be readable there (a table that grows reads its groups' records).
  void Add(Position pos, const TPerson& p);
  // The record at `pos` changed from `before` to `after`, which it already holds; both
  // have the same address.
  void Change(Position pos, const TPerson& before, const TPerson& after);

  // Every position whose address equals `a`.
  View AtAddress(const TAdresse& a) const;
  // Every position with `p`'s Mailer and all 11 bytes of its MailerC; empty for MNone
  // (records without a mail program are not indexed by code).
  View WithCode(const TPerson& p) const;

 private:
  // A key of 16 bytes: the address words, or the mail program and the code.
  struct Key {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const Key&) const = default;
  };
  using KeyOf = Key (*)(const TPerson&);
  // Open addressing with linear probing over two arrays of slots: a slot's position (the one
  // position of its group, so the usual lookup reads one slot and one record, or the number
  // of the list holding a larger group, or a marker) and a byte holding 7 bits of its key's
  // hash and the list bit. Five bytes a slot: in file mode the tables of a million persons
  // are the larger part of the run's memory beside the database's mapping. The hash bits
  // spare most record reads of a probe; where they agree the record's key tells.
  //
  // A slot is in one of four states: empty (`kEmpty`: it ends every probe), removed
  // (`kRemoved`: its group emptied; probes go on past it, and a new group may take it),
  // one position (the list bit clear) or a list (the bit set; the position numbers a
  // non-empty, ascending list in `lists_`). Between them holds: each live group has exactly
  // one slot, reached from its home slot without passing an empty one; its hash bits are its
  // key's; its first position holds a record with its key; `taken_` counts the live and the
  // removed slots. Insert rebuilds before `taken_` passes kLoadTenths tenths of the slots,
  // dropping the removed marks, and doubles the table only where the live groups pass half
  // that, so that groups emptied and made again do not grow it. A rebuild reads the key of
  // each group's first record, the slot keeping too few hash bits to place it.
  class Table {
   public:
    Table(const Records& records, KeyOf key_of, bool by_code = false)
        : records_(records), key_of_(key_of), by_code_(by_code) {}
    View Find(const Key& k) const;
    // Puts `pos` into the group of `k` in ascending order, making the group if it is new.
    void Insert(const Key& k, Position pos);
    // Insert for a fill of the reserved table in position order, where the key of a record
    // at `p` is `key_at(p)`: no growth, and no read through Records where the fill has the
    // bytes at hand.
    template <class KeyAtFn>
    void FillOne(const Key& k, std::uint32_t hash, Position pos, KeyAtFn key_at);
    // Asks the processor for the home slot of a key with `hash`, which FillOne will take a
    // few records later.
    void Prefetch(std::uint32_t hash) const {
      const std::size_t i = Home(hash);
      __builtin_prefetch(pos_.data() + i, 1);
      __builtin_prefetch(tags_.get() + i, 1);
    }
    static std::uint32_t HashOf(const Key& k);
    // Takes `pos` out of the group of `k`, if it is there. Reads no record: `pos` may
    // already hold another key.
    void Erase(const Key& k, Position pos);
    void Reserve(std::size_t groups);
    // The key of the record at `pos`: off its bytes where the records offer them, else
    // off the decoded record.
    Key KeyAt(Position pos) const;
    Key KeyOfBytes(const unsigned char* r) const {
      return by_code_ ? CodeKeyOfBytes(r) : AddressKeyOfBytes(r);
    }

   private:
    static constexpr Position kEmpty = 0xFFFFFFFF;
    static constexpr Position kRemoved = 0xFFFFFFFE;  // a group that emptied; probing goes on
    static constexpr std::size_t kNone = ~std::size_t{0};
    // A slot's byte: 7 low bits of the key's 31-bit hash shifted up by one, and the list bit
    // below them. The home slot follows from the hash's upper bits.
    static constexpr std::uint8_t kListBit = 1;
    static std::uint8_t TagOf(std::uint32_t hash) {
      return static_cast<std::uint8_t>((hash & 0x7F) << 1);
    }
    static std::size_t HomeIn(std::uint32_t hash, std::size_t size) {
      return static_cast<std::size_t>((std::uint64_t{hash} * size) >> 31);
    }
    std::size_t Home(std::uint32_t hash) const { return HomeIn(hash, pos_.size()); }
    std::size_t Next(std::size_t i) const { return i + 1 == pos_.size() ? 0 : i + 1; }
    bool NamesList(std::size_t i) const { return tags_[i] & kListBit; }
    bool HashAgrees(std::size_t i, std::uint32_t hash) const {
      return (tags_[i] & ~kListBit) == TagOf(hash);
    }
    // The slot of `k`'s group, or where a new one goes: the first slot of a removed group
    // on the way, else the free slot that ends it. `key_at(p)` is the key of the record at
    // `p`, asked for only where a slot's hash bits agree.
    template <class KeyAtFn>
    std::size_t SlotOf(const Key& k, std::uint32_t hash, KeyAtFn key_at) const;
    std::size_t SlotOf(const Key& k, std::uint32_t hash) const;
    void Place(std::size_t slot, std::uint32_t hash, Position pos);
    // Place into a group that has a slot already: its list, made where it had one position.
    void Join(std::size_t slot, Position pos);
    Position First(std::size_t i) const { return NamesList(i) ? lists_[pos_[i]].front() : pos_[i]; }
    void Rebuild(std::size_t size);

    const Records& records_;
    KeyOf key_of_;
    bool by_code_;  // the code table (keys off bytes: CodeKeyOfBytes, else AddressKeyOfBytes)
    std::vector<Position> pos_;
    // One byte a slot, left unset until the slot takes a group: read only for slots whose
    // position is neither marker.
    std::unique_ptr<std::uint8_t[]> tags_;
    std::vector<Positions> lists_;
    std::size_t taken_ = 0;  // slots holding a group or a removed mark
  };
  static Key AddressKey(const TAdresse& a);
  // Equal for two records exactly where they have SameCode: the Mailer and all of MailerC.
  static Key CodeKey(const TPerson& p);
  static Key AddressKeyOf(const TPerson& p) { return AddressKey(p.Adresse); }
  // The same keys read off a record's 41 bytes: equal to those of the decoded record.
  static Key AddressKeyOfBytes(const unsigned char* r);
  static Key CodeKeyOfBytes(const unsigned char* r);

  const Records& records_;
  Table by_address_;
  Table by_code_;
};

}  // namespace nachspur
