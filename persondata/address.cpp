// Sender texts name@a:b/c.d to person records and back.
#include "persondata/address.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nachspur {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A number of the address: leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, and nothing after them. nullopt when malformed or outside 0..65535.
std::optional<std::uint16_t> ReadNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigit(s[i]);
    if (d < 0 || d >= base) return std::nullopt;
    // Past 65535 the number is out of range whatever follows; the cap keeps it from wrapping.
    value = std::min<std::uint32_t>(value * base + static_cast<std::uint32_t>(d), 65536);
  }
  if (value > 65535 || (negative && value != 0)) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The first `c` in `s`, or npos; sender texts are short, a plain loop beats a call.
std::size_t FindByte(std::string_view s, char c) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

// Reads the number before the first `sep` of `rest` into `field` and drops it and `sep`
// from `rest`; false when the number is not valid. Without `sep` the number text is empty.
bool TakeNumber(std::string_view& rest, char sep, std::uint16_t& field) {
  std::size_t at = FindByte(rest, sep);
  std::string_view text = at == std::string_view::npos ? std::string_view() : rest.substr(0, at);
  std::optional<std::uint16_t> n = ReadNumber(text);
  if (!n) return false;
  field = *n;
  rest.remove_prefix(at + 1);
  return true;
}

// Reads a number of the address from `p` on, as TakeNumber(rest, sep) or, for sep 0, as
// ReadNumber of the rest: `p` ends behind `sep`. False when the number is not valid or
// `sep` does not follow it; `field` is then unchanged.
bool ReadNumberTo(const char*& p, const char* end, char sep, std::uint16_t& field) {
  // The form nearly every address has: up to five decimal digits right at `p`, then `sep`
  // (or the end). Anything else, or a value too large, is read by the general loop below.
  {
    const char* r = p;
    std::uint32_t value = 0;
    for (; r != end && r - p < 5 && static_cast<unsigned char>(*r - '0') <= 9; ++r) {
      value = value * 10 + static_cast<std::uint32_t>(*r - '0');
    }
    const bool ends = sep != 0 ? r != end && *r == sep : r == end;
    if (r != p && ends && value <= 65535) {
      field = static_cast<std::uint16_t>(value);
      p = sep != 0 ? r + 1 : r;
      return true;
    }
  }
  const char* q = p;
  while (q != end && *q == ' ') ++q;
  bool negative = false;
  if (q != end && (*q == '+' || *q == '-')) negative = *q++ == '-';
  bool hex = false;
  if (q != end && *q == '$') {
    hex = true;
    ++q;
  }
  const char* digits = q;
  std::uint32_t value = 0;
  for (; q != end; ++q) {
    if (sep != 0 && *q == sep) break;
    const auto c = static_cast<unsigned char>(*q);
    std::uint32_t d = c - '0';
    if (d > 9) {
      if (!hex) return false;
      d = (c | 0x20) - 'a' + 10;  // a-f and A-F alike; any other byte lands outside 10..15
      if (d < 10 || d > 15) return false;
    }
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + d, 65536);
  }
  if (q == digits) return false;
  if (sep != 0) {
    if (q == end) return false;  // without the separator the number's text is empty
    ++q;
  }
  if (value > 65535 || (negative && value != 0)) return false;
  field = static_cast<std::uint16_t>(value);
  p = q;
  return true;
}

// MakePerson for a text that TRIM leaves as it is but for its outer blanks and NULs: the
// name's own trimming is then a plain strip, and each number is read where it is found.
bool ParsePlainSender(std::string_view t, TPerson& AdrP) {
  AdrP = TPerson{};
  const char* const begin = t.data();
  const char* const end = begin + t.size();
  const auto* found =
      t.empty() ? nullptr : static_cast<const char*>(std::memchr(begin, '@', t.size()));
  const char* at = found ? found : end;
  const char* p = begin;
  if (at != end) {
    const char* nb = begin;
    const char* ne = at;
    while (ne != nb && (ne[-1] == ' ' || ne[-1] == '\0')) --ne;
    while (nb != ne && (*nb == ' ' || *nb == '\0')) ++nb;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(ne - nb), kNameLen);
    for (std::size_t k = 0; k < n; ++k) {
      AdrP.Name[k] = static_cast<char>(Upper(static_cast<unsigned char>(nb[k])));
    }
    std::fill(AdrP.Name.begin() + static_cast<std::ptrdiff_t>(n), AdrP.Name.end(), ' ');
    p = at + 1;
  } else {
    AdrP.Name.fill(' ');
  }
  if (!ReadNumberTo(p, end, ':', AdrP.Adresse.net)) return false;
  if (!ReadNumberTo(p, end, '/', AdrP.Adresse.zone)) return false;
  if (!ReadNumberTo(p, end, '.', AdrP.Adresse.box)) return false;
  if (!ReadNumberTo(p, end, 0, AdrP.Adresse.point)) return false;
  return AdrP.Name[0] != ' ';
}

// The value of the `n` decimal digits at `p`.
std::uint32_t DigitsValue(const char* p, std::size_t n) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < n; ++k) value = value * 10 + static_cast<unsigned>(p[k] - '0');
  return value;
}

// The sender nearly every "ABS:" line has, read from bit masks of its bytes: blanks or NULs,
// a name that TRIM would not collapse and that does not end in a NUL, '@', then "z:n/b.p" of
// one to five decimal digits each, then only blanks or NULs. TRIM only strips such a text,
// and a single blank before the '@' lands where the name's blank fill would be, so the name
// is its bytes up to the '@'. False for any other text, whatever it means, and for texts of
// more than 48 bytes: ParseSenderPlain reads those.
bool ParseCommonSender(std::string_view text, TPerson& AdrP) {
#if defined(__SSE2__)
  constexpr std::size_t kMax = 48;
  const std::size_t len = text.size();
  if (len == 0 || len > kMax) return false;
  // The text, zero-padded far enough for the name's two loads below.
  alignas(16) char buf[kMax + 32] = {};
  std::memcpy(buf, text.data(), len);
  // Bit k of each mask: byte k of the text is of that kind.
  std::uint64_t blank = 0, nul = 0, at = 0, digit = 0;
  for (std::size_t c = 0; c < len; c += 16) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(buf + c));
    const auto bits = [c](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << c;
    };
    blank |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    nul |= bits(_mm_cmpeq_epi8(x, _mm_setzero_si128()));
    at |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('@')));
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d));
  }
  const std::uint64_t inside = (std::uint64_t{1} << len) - 1;
  nul &= inside;  // the zero padding is no part of the text
  const std::uint64_t kept = inside & ~(blank | nul);
  if (kept == 0 || at == 0) return false;
  const auto first = static_cast<std::size_t>(std::countr_zero(kept));
  const auto last = static_cast<std::size_t>(63 - std::countl_zero(kept));
  const auto a = static_cast<std::size_t>(std::countr_zero(at));
  if (a <= first || a >= last || buf[a - 1] == '\0') return false;
  // Pairs TRIM collapses, by the place of their first byte, within the name.
  const std::uint64_t pairs = (blank & (blank >> 1)) | (nul & (nul >> 1)) | (nul & (blank >> 1));
  const std::uint64_t below = (std::uint64_t{1} << (a - 1)) - 1;
  if ((pairs & below & ~((std::uint64_t{1} << first) - 1)) != 0) return false;
  // The address from behind the '@' to the last byte kept: digits but for three bytes,
  // which are ':', '/' and '.' in that order, each number one to five digits long.
  const std::uint64_t address = ((std::uint64_t{2} << last) - 1) & ~((std::uint64_t{2} << a) - 1);
  std::uint64_t seps = address & ~digit;
  const auto c = static_cast<std::size_t>(std::countr_zero(seps));
  seps &= seps - 1;
  const auto s = static_cast<std::size_t>(std::countr_zero(seps));
  seps &= seps - 1;
  const auto d = static_cast<std::size_t>(std::countr_zero(seps));
  seps &= seps - 1;
  if (seps != 0 || d > last || buf[c] != ':' || buf[s] != '/' || buf[d] != '.') return false;
  if (c - a - 1 - 1 > 4 || s - c - 1 - 1 > 4 || d - s - 1 - 1 > 4 || last - d - 1 > 4) {
    return false;  // an empty number wraps round to a large length
  }
  const std::uint32_t net = DigitsValue(buf + a + 1, c - a - 1);
  const std::uint32_t zone = DigitsValue(buf + c + 1, s - c - 1);
  const std::uint32_t box = DigitsValue(buf + s + 1, d - s - 1);
  const std::uint32_t point = DigitsValue(buf + d + 1, last - d);
  if (std::max({net, zone, box, point}) > 65535) return false;
  // The name's first kNameLen bytes, blanks from the '@' on, upper-cased: a-z, and the three
  // umlauts ä ö ü, as Upper does.
  const auto n = static_cast<char>(std::min(a - first, kNameLen));
  const __m128i place = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  alignas(16) char name[32];
  for (int h = 0; h < 2; ++h) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + first + 16 * h));
    const __m128i in_name = _mm_cmplt_epi8(place, _mm_set1_epi8(static_cast<char>(n - 16 * h)));
    x = _mm_or_si128(_mm_and_si128(in_name, x), _mm_andnot_si128(in_name, _mm_set1_epi8(' ')));
    const __m128i from_a = _mm_sub_epi8(x, _mm_set1_epi8('a'));
    const __m128i lower = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(25)), from_a);
    x = _mm_xor_si128(x, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
    const auto umlaut = [&x](char small, char capital) {
      const __m128i is = _mm_cmpeq_epi8(x, _mm_set1_epi8(small));
      return _mm_and_si128(is, _mm_set1_epi8(static_cast<char>(capital - small)));
    };
    x = _mm_add_epi8(x, _mm_or_si128(_mm_or_si128(umlaut('\x84', '\x8E'), umlaut('\x94', '\x99')),
                                     umlaut('\x81', '\x9A')));
    _mm_store_si128(reinterpret_cast<__m128i*>(name + 16 * h), x);
  }
  AdrP.Adresse = TAdresse{static_cast<std::uint16_t>(net), static_cast<std::uint16_t>(zone),
                          static_cast<std::uint16_t>(box), static_cast<std::uint16_t>(point)};
  std::memcpy(AdrP.Name.data(), name, kNameLen);
  AdrP.Mailer = MNone;
  AdrP.MailerC.fill('\0');
  AdrP.Status = 0;
  return true;
#else
  (void)text;
  (void)AdrP;
  return false;
#endif
}

}  // namespace

bool ParseSender(std::string_view text, TPerson& AdrP) {
  return ParseCommonSender(text, AdrP) || ParseSenderPlain(text, AdrP);
}

bool ParseSenderPlain(std::string_view text, TPerson& AdrP) {
  const std::string_view t = StripView(text);
  if (HasPairToCollapse(t)) {
    thread_local std::string scratch;
    return MakePerson(TrimView(t, scratch), AdrP);
  }
  return ParsePlainSender(t, AdrP);
}

void StringArray(std::string_view s, char* a, int i) {
  if (i < 0) return;
  thread_local std::string scratch;
  const std::string_view t = TrimView(s, scratch);
  const auto width = static_cast<std::size_t>(i) + 1;
  const std::size_t n = std::min(t.size(), width);
  for (std::size_t k = 0; k < n; ++k) {
    a[k] = static_cast<char>(Upper(static_cast<unsigned char>(t[k])));
  }
  std::fill(a + n, a + width, ' ');
}

bool MakePerson(std::string_view AdrS, TPerson& AdrP) {
  AdrP = TPerson{};
  std::string_view rest = AdrS;
  std::size_t at = FindByte(rest, '@');
  StringArray(at == std::string_view::npos ? std::string_view() : rest.substr(0, at),
              AdrP.Name.data(), static_cast<int>(kNameLen) - 1);
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!TakeNumber(rest, ':', AdrP.Adresse.net)) return false;
  if (!TakeNumber(rest, '/', AdrP.Adresse.zone)) return false;
  if (!TakeNumber(rest, '.', AdrP.Adresse.box)) return false;
  std::optional<std::uint16_t> point = ReadNumber(rest);
  if (!point) return false;
  AdrP.Adresse.point = *point;
  return AdrP.Name[0] != ' ';
}

std::string AdrString(const TAdresse& a) {
  std::string s = std::to_string(a.net) + ":" + std::to_string(a.zone) + "/" +
                  std::to_string(a.box) + "." + std::to_string(a.point);
  return Cap(s, 20);
}

}  // namespace nachspur
