// CP437 bytes and Unicode: the code point of a byte, the symbols the DOS screen showed for
// the control bytes, and conversion to and from UTF-8, independent of the locale.
#pragma once

#include <string>
#include <string_view>

namespace nachspur {

// CP437 to UTF-8 and back, independent of the locale (used for configuration files written
// in a UTF-8 editor, for the lister's screen and for tests).
std::string Cp437ToUtf8(std::string_view cp437);
// Converts valid UTF-8 to CP437; characters CP437 lacks become '?'. nullopt-free: callers
// test IsValidUtf8 first.
std::string Utf8ToCp437(std::string_view utf8);
bool IsValidUtf8(std::string_view s);
// The Unicode code point of a CP437 byte.
char32_t Cp437CodePoint(unsigned char c);

// Console text, whose control bytes (below 0x20, and 0x7F) never reach the terminal as such:
// True for a byte below 0x20 or 0x7F.
inline bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }
// The character the DOS screen showed for a byte: the CP437 symbols for the control bytes
// (U+263A for 0x01, U+2190 for 0x1B, U+2302 for 0x7F, ...), a blank for NUL, else as
// Cp437CodePoint.
char32_t Cp437GlyphCodePoint(unsigned char c);
// CP437 to UTF-8 with the control bytes as their symbols.
std::string Cp437ToUtf8Glyphs(std::string_view cp437);
// CP437 unchanged but for the control bytes: NUL as a blank, the others as '?'.
std::string Cp437WithoutControls(std::string_view cp437);

}  // namespace nachspur
