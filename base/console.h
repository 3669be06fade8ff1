// The console: the programs hand it CP437 text, and the console writes it in the user's
// character set (platform/terminal_console.h holds the real one).
#pragma once

#include <string>
#include <string_view>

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
  // A hint for a person, on standard error and never on standard output: `text` and a line
  // end. The text is in the locale's character set already (a file name as typed); only its
  // control bytes are shown as in console lines.
  virtual void Hint(std::string_view text) { (void)text; }
  // The program's own words of a hint (CP437) in the character set the console writes, for
  // a hint that sets them beside names, which keep their bytes.
  virtual std::string HintWords(std::string_view cp437) const { return std::string(cp437); }
  // True once the reader of the output has gone (a closed pipe): whatever is written from
  // then on is dropped, and a loop that only prints may stop.
  virtual bool ReaderGone() const { return false; }
};

// Swallows everything (benchmarks).
class NullConsole : public Console {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void GotoColumn(int) override {}
  bool IsTerminal() const override { return false; }
};

}  // namespace nachspur
