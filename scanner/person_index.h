// Where the persons of one address, and of one mail program with one code, lie: positions
// (the person store's positions: file record numbers minus one) in ascending order, so
// that a walk over them visits the records in the order of a walk over all of them.
#pragma once

#include <cstdint>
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
      : by_address_(records, &AddressKeyOf), by_code_(records, &CodeKey, true) {}

  // Makes room for `persons` records, so that adding them moves nothing.
  void Reserve(std::size_t persons);
  // Adds the records at the positions 0..n-1 to the empty index: in the order of their
  // slots, so that a table far larger than the processor's caches is written front to
  // back and not at random.
  void Fill(std::size_t n);
  // Adds the record at `pos`, which lies behind every position added before; the record
  // must already be readable there.
  void Add(Position pos, const TPerson& p);
  // The record at `pos` changed from `before` to `after`; both have the same address.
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
  // Open addressing with linear probing over slots of 8 bytes: a slot holds 31 bits of its
  // key's hash and either the one position of its group (so the usual lookup reads one
  // slot and one record) or the number of the list holding a larger group. The slot's
  // place follows from the hash bits it keeps, so growing reads no record.
  //
  // A slot is in one of four states: empty (`kEmpty`: it ends every probe), removed
  // (`kRemoved`: its group emptied; probes go on past it, and a new group may take it),
  // one position (the list bit clear) or a list (the bit set; `pos` numbers a non-empty,
  // ascending list in `lists_`). Between them holds: each live group has exactly one slot,
  // reached from its home slot without passing an empty one; its tag's hash bits are its
  // key's; `taken_` counts the live and the removed slots. Insert rebuilds before `taken_`
  // passes kLoadTenths tenths of the slots, dropping the removed marks, and doubles the
  // table only where the live groups pass half that, so that groups emptied and made again
  // do not grow it.
  class Table {
   public:
    Table(const Records& records, KeyOf key_of, bool by_code = false)
        : records_(records), key_of_(key_of), by_code_(by_code) {}
    View Find(const Key& k) const;
    // Puts `pos` into the group of `k` in ascending order, making the group if it is new.
    void Insert(const Key& k, Position pos);
    // Insert for the records at 0..n-1 into the empty table (the code table: those that
    // name a mail program).
    void Fill(std::size_t n);
    // Takes `pos` out of the group of `k`, if it is there. Reads no record: `pos` may
    // already hold another key.
    void Erase(const Key& k, Position pos);
    void Reserve(std::size_t groups);

   private:
    static constexpr Position kEmpty = 0xFFFFFFFF;
    static constexpr Position kRemoved = 0xFFFFFFFE;  // a group that emptied; probing goes on
    static constexpr std::size_t kNone = ~std::size_t{0};
    // A tag is the key's 31-bit hash shifted up by one, and the list bit below it.
    static constexpr std::uint32_t kListBit = 1;
    static constexpr int kHashShift = 1;
    struct Slot {
      Position pos = kEmpty;  // the group's one position, its list's number, or a marker
      std::uint32_t tag = 0;  // TagOf(hash), with kListBit set when `pos` names a list
    };
    static std::uint32_t TagOf(std::uint32_t hash) { return hash << kHashShift; }
    static std::uint32_t HashIn(const Slot& s) { return s.tag >> kHashShift; }
    static bool NamesList(const Slot& s) { return s.tag & kListBit; }
    static std::uint32_t HashOf(const Key& k);
    std::size_t Home(std::uint32_t hash) const {
      return static_cast<std::size_t>((std::uint64_t{hash} * slots_.size()) >> 31);
    }
    std::size_t Next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    // The slot of `k`'s group, or where a new one goes: the first slot of a removed group
    // on the way, else the free slot that ends it.
    std::size_t SlotOf(const Key& k, std::uint32_t hash) const;
    // The same, asking `key()` for the key only where a slot's hash bits agree.
    template <class KeyFn>
    std::size_t SlotOf(std::uint32_t hash, KeyFn key) const;
    void Place(std::size_t slot, std::uint32_t hash, Position pos);
    // Place into a group that has a slot already: its list, made where it had one position.
    void Join(Slot& s, Position pos);
    Position First(const Slot& s) const { return NamesList(s) ? lists_[s.pos].front() : s.pos; }
    void Rebuild(std::size_t size);
    // Fill's first step: each record's position and hash tag, in position order; off the
    // records' bytes where they lie one after the other, else off the decoded records.
    void Collect(std::size_t n, std::vector<Slot>& order) const;
    // Sorts Fill's records by their home slots, stably; uses the slot array as scratch.
    void SortByHome(std::vector<Slot>& order);
    // The key of the record at `pos`: off its bytes where the records offer them, else
    // off the decoded record.
    Key KeyAt(Position pos) const;
    Key KeyOfBytes(const unsigned char* r) const {
      return by_code_ ? CodeKeyOfBytes(r) : AddressKeyOfBytes(r);
    }

    const Records& records_;
    KeyOf key_of_;
    bool by_code_;  // the code table (keys off bytes: CodeKeyOfBytes, else AddressKeyOfBytes)
    std::vector<Slot> slots_;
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

  Table by_address_;
  Table by_code_;
};

}  // namespace nachspur
