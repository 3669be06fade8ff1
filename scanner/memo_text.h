// Texts of up to a few dozen bytes as the keys of the scan's memo tables: a hash and an
// equality test that read them eight bytes at a time. A text is read only within its own
// bytes; a text of eight or more bytes ends with a word that overlaps the one before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

}  // namespace nachspur::memo_text
