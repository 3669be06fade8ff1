// Text helpers on CP437 byte strings.
#include "base/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace nachspur {
namespace {

using text_detail::kUpper;

bool IsBlankOrNul(char c) { return c == ' ' || c == '\0'; }

// The sixteen-byte loops below (FirstPair, HasPairToCollapse, UpperInto) each run before the
// plain byte loop that finishes their work, and give what it alone would give. They pay off
// on long lines full of blanks: without them the "adversarial vs normal buffer" row of make
// bench takes about 2.2 times as long (with 40-byte lines of the ordinary scan rows they
// make no measurable difference).

// The first place where `a` is followed by `b` among the `n` characters at `p`, or n.
std::size_t FirstPair(const char* p, std::size_t n, char a, char b) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i as = _mm_set1_epi8(a);
  const __m128i bs = _mm_set1_epi8(b);
  for (; i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const auto m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, as), _mm_cmpeq_epi8(y, bs))));
    if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
#endif
  for (; i + 1 < n; ++i) {
    if (p[i] == a && p[i + 1] == b) return i;
  }
  return n;
}

// Deletes the first character of every pair `a b` among the `n` characters at `p`, in
// place, and returns how many are left; the pair test sees the original next character.
// The text between pairs moves as a whole, and of a run of `a` with `a == b` only the last
// stays.
std::size_t CollapseFrom(char* p, std::size_t n, char a, char b) {
  std::size_t at = FirstPair(p, n, a, b);
  if (at == n) return n;
  std::size_t out = at;
  for (;;) {
    // p[at] is dropped; with a == b so is every `a` of the run behind it but the last.
    std::size_t from = at + 1;
    if (a == b) {
      while (from + 1 < n && p[from + 1] == a) ++from;
    }
    at = from + FirstPair(p + from, n - from, a, b);
    std::memmove(p + out, p + from, at - from);
    out += at - from;
    if (at == n) return out;
  }
}

// Deleting the first of each pair in one left-to-right pass equals repeating the single
// deletion until no pair is left: a run of k equal characters keeps its last one. A NUL
// before a blank goes in a single pass, so blank pairs it leaves behind stay, as they should.
// Each pass starts at its first pair; without a NUL the two NUL passes have nothing to do.
std::size_t CollapseAll(char* p, std::size_t n) {
  n = CollapseFrom(p, n, ' ', ' ');
  if (std::memchr(p, '\0', n) == nullptr) return n;
  n = CollapseFrom(p, n, '\0', '\0');
  return CollapseFrom(p, n, '\0', ' ');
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
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // The pairs that begin at the sixteen places from `at` on.
  const auto pairs_at = [p](std::size_t at) {
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i nul = _mm_setzero_si128();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    const __m128i y_blank = _mm_cmpeq_epi8(y, blank);
    const __m128i pairs = _mm_or_si128(
        _mm_and_si128(_mm_cmpeq_epi8(x, blank), y_blank),
        _mm_and_si128(_mm_cmpeq_epi8(x, nul), _mm_or_si128(_mm_cmpeq_epi8(y, nul), y_blank)));
    return _mm_movemask_epi8(pairs) != 0;
  };
  if (n >= 17) {
    for (; i + 17 <= n; i += 16) {
      if (pairs_at(i)) return true;
    }
    // The places left over, among the last sixteen a pair can begin at.
    return i < n - 1 && pairs_at(n - 17);
  }
#endif
  for (; i + 1 < n; ++i) {
    if (IsPairToCollapse(p[i], p[i + 1])) return true;
  }
  return false;
}

std::string UpCases(std::string_view s) {
  std::string out(s);
  UpperInto(out, out.data());
  return out;
}

// Sixteen bytes at a time where none has the high bit set (a-z is then all there is to
// change), else byte by byte through the table.
void UpperInto(std::string_view s, char* out) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i before_a = _mm_set1_epi8('a' - 1);
  const __m128i after_z = _mm_set1_epi8('z' + 1);
  const __m128i case_bit = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(v) != 0) {
      for (std::size_t k = i; k < i + 16; ++k) {
        out[k] = static_cast<char>(kUpper[static_cast<unsigned char>(p[k])]);
      }
      continue;
    }
    // Signed compares are right here: every byte is below 0x80.
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_xor_si128(v, _mm_and_si128(lower, case_bit)));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<char>(kUpper[static_cast<unsigned char>(p[i])]);
}

namespace {

// The characters from p[i] on that TrimUpperInto's blocks left, one by one.
std::size_t TrimUpperTail(const char* p, std::size_t n, std::size_t i, char* out,
                          std::size_t o) {
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '\0') return kInnerNul;
    if (c == ' ' && p[i + 1] == ' ') continue;  // p[n - 1] is no blank
    out[o++] = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
  }
  return o;
}

#if defined(__SSE2__)
static_assert([] {
  for (int c = 0; c < 256; ++c) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool umlaut = c == 0x84 || c == 0x94 || c == 0x81;
    if (!lower && !umlaut && kUpper[c] != c) return false;
  }
  return kUpper[0x84] == (0x84 ^ 0x0A) && kUpper[0x94] == (0x94 ^ 0x0D) &&
         kUpper[0x81] == (0x81 ^ 0x1B);
}(), "UpperBlock changes a-z and the three umlauts, as the table does");

// a-z of sixteen bytes without their case bit: (c - 'a') mod 256 below 26, by a signed
// compare of the difference moved by 0x80, holds for a-z alone of all 256 byte values.
[[gnu::always_inline]] inline __m128i UpperAscii(__m128i v) {
  const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
  const __m128i lower = _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 26)));
  return _mm_xor_si128(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

// Upper() of sixteen bytes at once: a-z lose the case bit, the three umlauts take theirs.
[[gnu::always_inline]] inline __m128i UpperBlock(__m128i v) {
  const auto flip = [v](int from, int bits) {
    return _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(from))),
                         _mm_set1_epi8(static_cast<char>(bits)));
  };
  return _mm_xor_si128(UpperAscii(v),
                       _mm_or_si128(_mm_or_si128(flip(0x84, 0x0A), flip(0x94, 0x0D)),
                                    flip(0x81, 0x1B)));
}

// The last blank of the run of blanks at p[at], p[at + 1]; a character that is not a blank
// lies behind the run before p[n].
std::size_t LastBlankOfRun(const char* p, std::size_t at, std::size_t n) {
  std::size_t j = at + 1;
  const __m128i blank = _mm_set1_epi8(' ');
  for (; j + 16 <= n; j += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    const auto others = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, blank))) &
                        0xFFFFu;
    if (others != 0) return j + static_cast<std::size_t>(std::countr_zero(others)) - 1;
  }
  while (p[j] == ' ') ++j;
  return j - 1;
}

// One step over the sixteen characters at p[i], which needs p[i + 16]: where no pair of
// blanks begins among them they are upper-cased and stored; at a pair, the characters
// before it stay and the run is passed over to its last blank, which the next step stores.
// Stores run up to sixteen characters ahead of what is kept. False at a NUL.
[[gnu::always_inline]] inline bool TrimUpperStep(const char* p, std::size_t n, std::size_t& i,
                                                 char* out, std::size_t& o) {
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
  const __m128i pairs = _mm_and_si128(_mm_cmpeq_epi8(x, blank), _mm_cmpeq_epi8(y, blank));
  const __m128i nuls = _mm_cmpeq_epi8(x, _mm_setzero_si128());
  // One test for the plain case: no pair, no NUL, no byte from 0x80 on.
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(pairs, nuls), x)) == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), UpperAscii(x));
    i += 16;
    o += 16;
    return true;
  }
  if (_mm_movemask_epi8(nuls) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), UpperBlock(x));
  const auto at = static_cast<unsigned>(_mm_movemask_epi8(pairs));
  if (at == 0) {
    i += 16;
    o += 16;
    return true;
  }
  const auto k = static_cast<std::size_t>(std::countr_zero(at));
  o += k;
  i = LastBlankOfRun(p, i + k, n);
  return true;
}

// Thirty-two plain characters (no pair of blanks begins among them, no NUL, no byte from
// 0x80 on) at a time, the others by the sixteen-character step.
[[gnu::target("avx2")]] std::size_t TrimUpperAvx2(const char* p, std::size_t n, char* out) {
  std::size_t i = 0, o = 0;
  const __m256i blank = _mm256_set1_epi8(' ');
  const __m256i moved_by = _mm256_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m256i bound = _mm256_set1_epi8(static_cast<char>(0x80 + 26));
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  while (i + 33 <= n) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x, blank), _mm256_cmpeq_epi8(y, blank)),
                        _mm256_cmpeq_epi8(x, _mm256_setzero_si256())),
        x);
    if (_mm256_movemask_epi8(special) != 0) {
      if (!TrimUpperStep(p, n, i, out, o)) return kInnerNul;
      continue;
    }
    const __m256i lower = _mm256_cmpgt_epi8(bound, _mm256_add_epi8(x, moved_by));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o),
                        _mm256_xor_si256(x, _mm256_and_si256(lower, case_bit)));
    i += 32;
    o += 32;
  }
  while (i + 17 <= n) {
    if (!TrimUpperStep(p, n, i, out, o)) return kInnerNul;
  }
  return TrimUpperTail(p, n, i, out, o);
}
#endif

}  // namespace

std::size_t text_detail::TrimUpperInto16(std::string_view s, char* out) {
  s = StripView(s);
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0, o = 0;
#if defined(__SSE2__)
  while (i + 17 <= n) {
    if (!TrimUpperStep(p, n, i, out, o)) return kInnerNul;
  }
#endif
  return TrimUpperTail(p, n, i, out, o);
}

// A fast path beside TrimView followed by UpperInto (its twin in the tests): MAILER lines
// too long for the memo of a run go through it, on the "adversarial vs normal buffer" row of
// make bench.
std::size_t TrimUpperInto(std::string_view s, char* out) {
#if defined(__SSE2__)
  if (__builtin_cpu_supports("avx2")) {
    s = StripView(s);
    return TrimUpperAvx2(s.data(), s.size(), out);
  }
#endif
  return text_detail::TrimUpperInto16(s, out);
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

unsigned RandomSource::Below(unsigned n) {
  return std::uniform_int_distribution<unsigned>(0, n - 1)(gen_);
}

std::string UNIQUENAME(RandomSource& random) {
  std::string s(8, 'A');
  for (char& c : s) c = static_cast<char>('A' + random.Below(25));
  return s;
}

std::string UNIQUEHex6(RandomSource& random) {
  static constexpr char kDigits[] = "123456789ABCDEF";
  std::string s(6, '1');
  for (char& c : s) c = kDigits[random.Below(15)];
  return s;
}

}  // namespace nachspur
