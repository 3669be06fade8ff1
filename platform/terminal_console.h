// The terminal console: standard output (or standard error) in the user's character set.
#pragma once

#include <string>
#include <string_view>

#include "base/console.h"

namespace nachspur {

class Platform;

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
  // standard error and of --help; see StandardErrorConsole and StandardOutputConsole).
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
  // Flushes this console first, so that on a shared terminal the hint stands after what
  // was printed before it.
  void Hint(std::string_view text) override;
  std::string HintWords(std::string_view cp437) const override { return Convert(cp437); }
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

// Standard output in the locale's character set, made without a platform (--help, --version).
TerminalConsole StandardOutputConsole();

}  // namespace nachspur
