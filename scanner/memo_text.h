// Texts of up to a few dozen bytes as the keys of the scan's memo tables: a hash and an
// equality test that read them eight bytes at a time. A text is read only within its own
// bytes; a text of eight or more bytes ends with a word that overlaps the one before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace nachspur::memo_text {

inline std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The bytes of a text shorter than eight, little end first, zero above.
inline std::uint64_t ShortWord(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return lo | std::uint64_t{hi} << ((n - 4) * 8);
  }
  if (n > 0) {
    w = static_cast<unsigned char>(p[0]) |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (n / 2 * 8) |
        std::uint64_t{static_cast<unsigned char>(p[n - 1])} << ((n - 1) * 8);
  }
  return w;
}

// The 128-bit product of `a` and `b`, its two halves folded: every bit of either factor
// reaches every bit of the result, so a table may index by the low bits.
inline std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  __extension__ using Wide = unsigned __int128;
  const Wide m = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

inline std::uint64_t Hash(std::string_view s) {
  constexpr std::uint64_t kA = 0xa0761d6478bd642fULL, kB = 0xe7037ed1a0b428dbULL;
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n < 8) return Mix(ShortWord(p, n) ^ kA, n ^ kB);
  std::uint64_t h = n ^ kB;
  for (std::size_t i = 0; i + 8 < n; i += 8) h = Mix(Word(p + i) ^ kA, h ^ kB);
  return Mix(Word(p + n - 8) ^ kA, h ^ kB);
}

// True when the `n` bytes at `a` and at `b` are the same. Word by word with an early exit,
// which a compiler leaves as the few instructions per word it is.
inline bool Same(const char* a, const char* b, std::size_t n) {
  if (n < 8) return ShortWord(a, n) == ShortWord(b, n);
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (Word(a + i) != Word(b + i)) return false;
  }
  return Word(a + n - 8) == Word(b + n - 8);
}

// An open-addressing table from texts to values of type V, one cache line an entry: the
// text's bytes beside its value, so that a lookup reads one line. It starts with
// kFirstEntries and doubles when three quarters full, up to kEntries, so that a small
// buffer's few texts touch a few pages and a large one's many texts keep short probe runs.
// (Filled to seven eighths, the MAILER lines of the 200 MB poll of `make bench` took 3.5
// probes a lookup, most of them before the last doubling.) Texts longer than kMaxText, and
// new texts once kMaxTexts are kept, are not kept: their caller works them out each time.
template <class V>
class Table {
  static_assert(std::is_trivially_copyable_v<V> && alignof(V) == 1,
                "the value lies unaligned between the text's length and its bytes");

 public:
  static constexpr std::size_t kFirstEntries = 256;
  static constexpr std::size_t kEntries = 32768;
  static constexpr std::size_t kMaxTexts = kEntries / 4 * 3;

 private:
  struct alignas(64) Entry {
    std::uint8_t length = 0;  // of the text, plus one; 0: free
    V value;
    char text[64 - 1 - sizeof(V)];
  };
  static_assert(sizeof(Entry) == 64);

 public:
  static constexpr std::size_t kMaxText = sizeof(Entry::text);

  // An empty table of no entries at all (Find may not be called) where `empty`; else one of
  // kFirstEntries.
  explicit Table(bool empty = false) {
    if (!empty) entries_.resize(kFirstEntries);
  }
  // Makes the first entries of a table made empty.
  void Open() {
    if (entries_.empty()) entries_.resize(kFirstEntries);
  }

  // The value kept for `text` (at most kMaxText bytes, `h` its Hash), or nullptr.
  const V* Find(std::uint64_t h, std::string_view text) const {
    const Entry& e = entries_[Slot(h, text)];
    return e.length != 0 ? &e.value : nullptr;
  }
  // Keeps `value` for `text`, not yet kept; false (nothing kept) when the table is full.
  bool Keep(std::uint64_t h, std::string_view text, const V& value) {
    if (used_ >= kMaxTexts) return false;
    if ((used_ + 1) * 4 > entries_.size() * 3) Grow();
    Entry& e = entries_[Slot(h, text)];
    e.value = value;
    e.length = static_cast<std::uint8_t>(text.size() + 1);
    std::memcpy(e.text, text.data(), text.size());
    ++used_;
    return true;
  }

 private:
  // The entry holding `text`, or the free one where it belongs.
  std::size_t Slot(std::uint64_t h, std::string_view text) const {
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Entry& e = entries_[i];
      if (e.length == 0 || (e.length == text.size() + 1 && Same(e.text, text.data(), text.size()))) {
        return i;
      }
    }
  }
  // Doubles the table; every entry is placed anew by its text's hash.
  void Grow() {
    std::vector<Entry> old(entries_.size() * 2);
    old.swap(entries_);
    for (const Entry& e : old) {
      if (e.length == 0) continue;
      const std::string_view text(e.text, e.length - 1u);
      entries_[Slot(Hash(text), text)] = e;
    }
  }

  std::vector<Entry> entries_;
  std::size_t used_ = 0;
};

}  // namespace nachspur::memo_text
