// The console: the programs hand it CP437 text; it writes the user's character set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nachspur {

class Platform;

class Console {
 public:
  virtual ~Console() = default;
  // Writes `cp437` and a line end.
  virtual void WriteLine(std::string_view cp437) = 0;
  // Writes `cp437` without a line end (the sort's progress counter).
  virtual void Write(std::string_view cp437) = 0;
  // Moves the cursor to 1-based column `col` of the current line (terminals only).
  virtual void GotoColumn(int col) = 0;
  virtual bool IsTerminal() const = 0;
  virtual void Flush() {}
  // True once the reader of the output has gone (a closed pipe): whatever is written from
  // then on is dropped, and a loop that only prints may stop.
  virtual bool ReaderGone() const { return false; }
};

// Standard output (or another descriptor), converted from CP437 to the locale's character
// set: the C/POSIX locale counts as UTF-8, a CP437 locale gets the bytes unchanged, any
// other goes through iconv. Control bytes inside the text show as the DOS screen showed
// them; the line ends and cursor moves are the console's own.
//
// The text is buffered (flushed at each line on a terminal) and written with write(2), so
// that a failure is seen: EPIPE means the reader has gone, any other error is a failed
// write. In both cases all further output is dropped.
//
// Whether the descriptor is a terminal (a line is then written at once, and cursor moves are
// made) is the platform's answer.
class TerminalConsole : public Console {
 public:
  // The locale's character set (setlocale(LC_CTYPE, ""), nl_langinfo(CODESET)).
  explicit TerminalConsole(Platform& os, int fd = 1);
  // The character set named `codeset`, as nl_langinfo names it ("UTF-8", "ISO-8859-1").
  TerminalConsole(Platform& os, int fd, const std::string& codeset);
  // Made without a platform: `terminal` tells what the descriptor is (the consoles of
  // standard error and of --help; see StandardErrorConsole).
  TerminalConsole(int fd, bool terminal);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  TerminalConsole(TerminalConsole&&) = delete;
  void WriteLine(std::string_view cp437) override;
  void Write(std::string_view cp437) override;
  void GotoColumn(int col) override;
  bool IsTerminal() const override { return terminal_; }
  void Flush() override;
  bool ReaderGone() const override { return reader_gone_; }
  // True when a write failed for another reason than a reader that has gone (a full disk,
  // an I/O error). Call Flush first: buffered text may still be unwritten.
  bool WriteFailed() const { return write_failed_; }
  // The console text of `cp437` in the output's character set.
  std::string Convert(std::string_view cp437) const;

 private:
  enum class Target { kUtf8, kCp437, kIconv };
  TerminalConsole(int fd, bool terminal, const std::string& codeset);
  void Put(std::string_view bytes);
  int fd_;
  Target target_ = Target::kUtf8;
  void* cd_ = nullptr;  // iconv_t from UTF-8 to the locale's character set
  bool terminal_ = false;
  bool reader_gone_ = false;
  bool write_failed_ = false;
  std::string buffer_;
};

// Standard error in the locale's character set, for the run-time error reports.
TerminalConsole StandardErrorConsole();

// Writes `cp437` and a line end on standard error, converted like the console.
void WriteErrorLine(std::string_view cp437);

// Swallows everything (benchmarks).
class NullConsole : public Console {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void GotoColumn(int) override {}
  bool IsTerminal() const override { return false; }
};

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
bool IsControlByte(unsigned char c);
// The character the DOS screen showed for a byte: the CP437 symbols for the control bytes
// (U+263A for 0x01, U+2190 for 0x1B, U+2302 for 0x7F, ...), a blank for NUL, else as
// Cp437CodePoint.
char32_t Cp437GlyphCodePoint(unsigned char c);
// CP437 to UTF-8 with the control bytes as their symbols.
std::string Cp437ToUtf8Glyphs(std::string_view cp437);
// CP437 unchanged but for the control bytes: NUL as a blank, the others as '?'.
std::string Cp437WithoutControls(std::string_view cp437);

}  // namespace nachspur
