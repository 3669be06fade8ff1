// Sender texts name@a:b/c.d to person records and back.
#include "persondata/address.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/text.h"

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

}  // namespace

bool ParseSender(std::string_view text, TPerson& AdrP) {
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
