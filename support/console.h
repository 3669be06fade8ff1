// The console: the programs hand it CP437 text; it writes the user's character set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nachspur {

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
  // True once the reader of standard output has gone (a closed pipe): printing more is
  // pointless, and a listing stops there.
  virtual bool ReaderGone() const { return false; }
};

// Standard output, converted from CP437 to the locale's character set with iconv.
class TerminalConsole : public Console {
 public:
  TerminalConsole();
  ~TerminalConsole() override;
  void WriteLine(std::string_view cp437) override;
  void Write(std::string_view cp437) override;
  void GotoColumn(int col) override;
  bool IsTerminal() const override { return terminal_; }
  void Flush() override;

 private:
  std::string Convert(std::string_view cp437);
  void* cd_ = nullptr;  // iconv_t, or nullptr when the bytes go out unchanged
  bool terminal_ = false;
};

// Swallows everything (benchmarks).
class NullConsole : public Console {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void GotoColumn(int) override {}
  bool IsTerminal() const override { return false; }
};

// Keeps every line in CP437, for tests. Text written without a line end is kept in
// `partial` until the next WriteLine.
class RecordingConsole : public Console {
 public:
  void WriteLine(std::string_view cp437) override {
    lines.push_back(partial + std::string(cp437));
    partial.clear();
  }
  void Write(std::string_view cp437) override { partial += cp437; }
  void GotoColumn(int) override {}
  bool IsTerminal() const override { return terminal; }
  std::vector<std::string> lines;
  std::string partial;
  bool terminal = false;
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

}  // namespace nachspur
