// Text helpers on CP437 byte strings: upper-casing, trimming, fixed-width forms, random names.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace nachspur {

namespace text_detail {
constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 'A');
  t[0x84] = 0x8E;  // ä -> Ä
  t[0x94] = 0x99;  // ö -> Ö
  t[0x81] = 0x9A;  // ü -> Ü
  return t;
}
inline constexpr std::array<unsigned char, 256> kUpper = MakeUpperTable();
}  // namespace text_detail

// The upper-case form of one byte: a-z, and ä ö ü (84 94 81 hex) to Ä Ö Ü (8E 99 9A hex).
inline unsigned char Upper(unsigned char c) { return text_detail::kUpper[c]; }
std::string UpCases(std::string_view s);
// Upper(s[k]) into out[k] for every byte of `s`; `out` may be `s.data()` itself.
void UpperInto(std::string_view s, char* out);

// Removes outer blanks and NULs, collapses blank runs, then NUL runs, then NUL-before-blank.
void TRIM(std::string& s);
std::string Trimmed(std::string s);
// Equals TRIM(s) without a copy where nothing inside needs collapsing: the result views `s`,
// or `scratch` where blanks or NULs had to collapse.
std::string_view TrimView(std::string_view s, std::string& scratch);
// `s` without its outer blanks and NULs, the first of TRIM's steps.
std::string_view StripView(std::string_view s);
// True when `s` holds a pair that TRIM's collapsing removes: two blanks, two NULs, or a NUL
// before a blank. Without one, TRIM only strips.
bool HasPairToCollapse(std::string_view s);

// Upper(c) for every character c of TRIM(s), written to `out`, which has room for s.size() + 16
// characters, for a text whose stripped form holds no NUL (TRIM then only strips and leaves
// one blank of every run, and its result holds no pair to collapse); returns how many were
// written, or kInnerNul, with `out` undefined, where the stripped form holds a NUL.
// The widest vectors the processor has are used.
inline constexpr std::size_t kInnerNul = static_cast<std::size_t>(-1);
std::size_t TrimUpperInto(std::string_view s, char* out);
namespace text_detail {
// TrimUpperInto sixteen characters at a time, where the processor has wider vectors too.
std::size_t TrimUpperInto16(std::string_view s, char* out);
}  // namespace text_detail

// `s` cut or blank-filled to exactly `max` characters.
std::string KSTR(std::string_view s, unsigned max);

// Decimal form of `b` with leading zeros to width `len` (at most 20 zeros are added).
std::string ZERO(std::int32_t b, unsigned len);

// `s` cut to at most `cap` characters (a DOS text variable of that capacity).
inline std::string Cap(std::string_view s, std::size_t cap) {
  return std::string(s.substr(0, cap));
}

// `text` right-aligned in `width` columns (never cut), as Pascal's Write(x:width).
std::string RightAlign(std::string_view text, std::size_t width);

// The random source of work-file and message names, seeded once: from Platform::RandomSeed
// (the operating system's entropy on the real platform, a fixed number in memory).
class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed) : gen_(seed) {}
  // A number drawn evenly from 0 .. n-1.
  unsigned Below(unsigned n);

 private:
  std::mt19937_64 gen_;
};

// 8 random capitals A..Y; 6 random characters of "123456789ABCDEF".
std::string UNIQUENAME(RandomSource& random);
std::string UNIQUEHex6(RandomSource& random);

}  // namespace nachspur
