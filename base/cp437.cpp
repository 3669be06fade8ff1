// CP437 to Unicode and back, independent of the locale.
#include "base/cp437.h"

#include <array>
#include <unordered_map>

namespace nachspur {
namespace {

// The upper half of code page 437; bytes below 0x80 are ASCII.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The symbols the DOS screen showed for the control bytes 0x00 to 0x1F; NUL shows as a blank.
constexpr std::array<char16_t, 32> kControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kHouse = 0x2302;  // 0x7F

// Writes one to three bytes, enough because the callers pass only code points from the 16-bit
// tables, kHouse or ASCII. U+00E4 becomes 0xC3 0xA4. A code point from 0x10000 on would need a
// fourth byte.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `i`; 0xFFFFFFFF when it is not valid.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  // The first byte is read before any length test, so `i` must lie inside `s`.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The high bits of the lead byte give the length. A continuation byte (0x80 to 0xBF) or a byte
  // from 0xF8 on gives 0, which is refused.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0xFFFFFFFF;
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFFFFFF;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The smallest code point each length may carry, indexed by length. It refuses overlong forms:
  // 0xC0 0x80 decodes to 0, which is below 0x80.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFF;
  // `i` moves only on success; after a failure the caller must step on itself or stop.
  i += len;
  return cp;
}

}  // namespace

char32_t Cp437CodePoint(unsigned char c) { return c < 0x80 ? c : kHigh[c - 0x80]; }

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  // Only a starting size: a byte may need up to three in UTF-8, and the string then grows.
  out.reserve(cp437.size() + cp437.size() / 4);
  for (char c : cp437) AppendUtf8(out, Cp437CodePoint(static_cast<unsigned char>(c)));
  return out;
}

char32_t Cp437GlyphCodePoint(unsigned char c) {
  if (c < 0x20) return kControlGlyphs[c];
  // Tested before the fallback, which would hand back 0x7F unchanged.
  if (c == 0x7F) return kHouse;
  return Cp437CodePoint(c);
}

std::string Cp437ToUtf8Glyphs(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 4);
  for (char c : cp437) AppendUtf8(out, Cp437GlyphCodePoint(static_cast<unsigned char>(c)));
  return out;
}

// Each byte gives exactly one byte, so lengths and columns stay as they were.
std::string Cp437WithoutControls(std::string_view cp437) {
  std::string out(cp437);
  for (char& c : out) {
    // NUL counts as a control byte too, so it has to be caught first.
    if (c == '\0') {
      c = ' ';
    } else if (IsControlByte(static_cast<unsigned char>(c))) {
      c = '?';
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (DecodeUtf8(s, i) == 0xFFFFFFFF) return false;
  }
  return true;
}

std::string Utf8ToCp437(std::string_view utf8) {
  // Built once, on the first call, from the upper half alone. Control symbols such as U+263A are
  // missing from it and come back as '?'.
  static const std::unordered_map<char32_t, char> kReverse = [] {
    std::unordered_map<char32_t, char> m;
    for (int k = 0; k < 128; ++k) m[kHigh[k]] = static_cast<char>(0x80 + k);
    return m;
  }();
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t start = i;
    char32_t cp = DecodeUtf8(utf8, i);
    // Going on just one byte behind the bad start lets a valid sequence right after it still be
    // decoded.
    if (cp == 0xFFFFFFFF) {  // not UTF-8: keep the byte
      out.push_back(utf8[start]);
      i = start + 1;
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else {
      auto it = kReverse.find(cp);
      // One '?' stands for the whole character, however many bytes it took.
      out.push_back(it == kReverse.end() ? '?' : it->second);
    }
  }
  return out;
}

}  // namespace nachspur
