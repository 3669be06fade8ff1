// Text helpers on CP437 byte strings.
#include "support/text.h"

#include <algorithm>
#include <array>
#include <random>

namespace nachspur {
namespace {

constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 'A');
  t[0x84] = 0x8E;  // ä -> Ä
  t[0x94] = 0x99;  // ö -> Ö
  t[0x81] = 0x9A;  // ü -> Ü
  return t;
}
constexpr std::array<unsigned char, 256> kUpper = MakeUpperTable();

std::mt19937_64& RandomSource() {
  static std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

unsigned RandomBelow(unsigned n) {
  return std::uniform_int_distribution<unsigned>(0, n - 1)(RandomSource());
}

bool IsBlankOrNul(char c) { return c == ' ' || c == '\0'; }

// Deletes the first character of every pair `a b` until none is left.
void CollapsePairs(std::string& s, char a, char b) {
  const char pair[2] = {a, b};
  if (s.find(std::string_view(pair, 2)) == std::string::npos) return;  // no copy when none
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == a && i + 1 < s.size() && s[i + 1] == b) continue;
    out.push_back(s[i]);
  }
  s.swap(out);
}

}  // namespace

unsigned char Upper(unsigned char c) { return kUpper[c]; }

std::string UpCases(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
  return out;
}

void TRIM(std::string& s) {
  std::size_t end = s.size();
  while (end > 0 && IsBlankOrNul(s[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsBlankOrNul(s[begin])) ++begin;
  s.erase(end);
  s.erase(0, begin);
  // Deleting the first of each pair in one left-to-right pass equals repeating the
  // single deletion until no pair is left: a run of k equal characters keeps its last one.
  CollapsePairs(s, ' ', ' ');
  CollapsePairs(s, '\0', '\0');
  // A NUL before a blank goes; the pass runs once, so new blank pairs stay, as they should.
  CollapsePairs(s, '\0', ' ');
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
