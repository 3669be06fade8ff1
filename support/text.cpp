// Text helpers on CP437 byte strings.
#include "support/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>

namespace nachspur {
namespace {

using text_detail::kUpper;

std::mt19937_64& RandomSource() {
  static std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

unsigned RandomBelow(unsigned n) {
  return std::uniform_int_distribution<unsigned>(0, n - 1)(RandomSource());
}

bool IsBlankOrNul(char c) { return c == ' ' || c == '\0'; }

// Deletes the first character of every pair `a b` among the `n` characters at `p`, in
// place, and returns how many are left. A character is written only where one was read
// already, so the pair test always sees the original next character.
std::size_t CollapsePairs(char* p, std::size_t n, char a, char b) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == a && i + 1 < n && p[i + 1] == b) continue;
    p[out++] = p[i];
  }
  return out;
}

// Deleting the first of each pair in one left-to-right pass equals repeating the single
// deletion until no pair is left: a run of k equal characters keeps its last one. A NUL
// before a blank goes in a single pass, so blank pairs it leaves behind stay, as they should.
std::size_t CollapseAll(char* p, std::size_t n) {
  n = CollapsePairs(p, n, ' ', ' ');
  n = CollapsePairs(p, n, '\0', '\0');
  return CollapsePairs(p, n, '\0', ' ');
}


// The high bit of every zero byte of `v`, and no other bit.
std::uint64_t ZeroBytes(std::uint64_t v) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((v & kLow7) + kLow7) | v | kLow7);
}

bool IsPairToCollapse(char c, char d) {
  return (c == ' ' && d == ' ') || (c == '\0' && (d == '\0' || d == ' '));
}

}  // namespace

std::string_view StripView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (e > b && IsBlankOrNul(s[e - 1])) --e;
  while (b < e && IsBlankOrNul(s[b])) ++b;
  return s.substr(b, e - b);
}

bool HasPairToCollapse(std::string_view s) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time, stepping by seven so that every pair of neighbours lies within
    // one word; a byte's neighbour is the next byte up.
    for (; i + 8 <= s.size(); i += 7) {
      std::uint64_t v;
      std::memcpy(&v, s.data() + i, 8);
      const std::uint64_t nul = ZeroBytes(v);
      const std::uint64_t blank = ZeroBytes(v ^ 0x2020202020202020ULL);
      if ((blank & (blank >> 8)) | (nul & ((nul | blank) >> 8))) return true;
    }
  }
  for (; i + 1 < s.size(); ++i) {
    if (IsPairToCollapse(s[i], s[i + 1])) return true;
  }
  return false;
}

std::string UpCases(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
  return out;
}

void TRIM(std::string& s) {
  const std::string_view kept = StripView(s);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - s.data());
  s.erase(begin + kept.size());
  s.erase(0, begin);
  s.resize(CollapseAll(s.data(), s.size()));
}

std::string_view TrimView(std::string_view s, std::string& scratch) {
  s = StripView(s);
  if (!HasPairToCollapse(s)) return s;
  scratch.assign(s);
  scratch.resize(CollapseAll(scratch.data(), scratch.size()));
  return scratch;
}

std::string Trimmed(std::string s) {
  TRIM(s);
  return s;
}

std::string KSTR(std::string_view s, unsigned max) {
  std::string out(s.substr(0, max));
  out.resize(max, ' ');
  return out;
}

std::string ZERO(std::int32_t b, unsigned len) {
  const bool negative = b < 0;
  std::string digits = std::to_string(negative ? -static_cast<std::int64_t>(b)
                                               : static_cast<std::int64_t>(b));
  std::size_t zeros = 0;
  if (digits.size() < len) {
    zeros = std::min<std::size_t>(len - digits.size(), 20);
    digits.insert(0, zeros, '0');
  }
  if (negative) {
    if (zeros > 0) {  // the first added zero makes room for the sign
      digits[0] = '-';
    } else {
      digits.insert(0, 1, '-');
    }
  }
  return digits;
}

std::string RightAlign(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), ' ') + std::string(text);
}

std::string UNIQUENAME() {
  std::string s(8, 'A');
  for (char& c : s) c = static_cast<char>('A' + RandomBelow(25));
  return s;
}

std::string UNIQUEHex6() {
  static constexpr char kDigits[] = "123456789ABCDEF";
  std::string s(6, '1');
  for (char& c : s) c = kDigits[RandomBelow(15)];
  return s;
}

void SeedRandom(std::uint64_t seed) { RandomSource().seed(seed); }

}  // namespace nachspur
