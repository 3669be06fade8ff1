// Standard output in the user's character set: CP437 text converted with iconv, written with
// write(2) so that a failed write is seen.
#include "platform/terminal_console.h"

#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <string>

#include "base/cp437.h"

#include "platform/platform.h"
#include "platform/posix_platform.h"

namespace nachspur {
namespace {

constexpr std::size_t kBufferBytes = 16384;

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool IsUtf8Codeset(const std::string& cs) {
  // The C/POSIX locale counts as UTF-8.
  return cs.empty() || cs == "UTF-8" || cs == "UTF8" || cs == "ANSI_X3.4-1968" || cs == "ASCII";
}

bool IsCp437Codeset(const std::string& cs) {
  return cs == "CP437" || cs == "IBM437" || cs == "437";
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The locale's character set is set up here, before the delegated constructor reads it. The
// programs take nothing else from the locale (their texts, numbers and order are their own),
// and loading every category costs a run start-up more than all its other set-up.
std::string LocaleCodeset() {
  std::setlocale(LC_CTYPE, "");
  return nl_langinfo(CODESET);
}

}  // namespace

TerminalConsole::TerminalConsole(Platform& os, int fd)
    : TerminalConsole(fd, os.IsTerminal(fd), LocaleCodeset()) {}

TerminalConsole::TerminalConsole(Platform& os, int fd, const std::string& codeset)
    : TerminalConsole(fd, os.IsTerminal(fd), codeset) {}

TerminalConsole::TerminalConsole(int fd, bool terminal)
    : TerminalConsole(fd, terminal, LocaleCodeset()) {}

TerminalConsole::TerminalConsole(int fd, bool terminal, const std::string& codeset)
    : fd_(fd), terminal_(terminal) {
  const std::string cs = UpperAscii(codeset);
  if (IsCp437Codeset(cs)) {
    target_ = Target::kCp437;
  } else if (!IsUtf8Codeset(cs)) {
    // Through UTF-8, so that the control bytes' symbols take part; a symbol the character
    // set lacks becomes '?'.
    iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      cd_ = cd;
      target_ = Target::kIconv;
    }
  }
}

TerminalConsole::~TerminalConsole() {
  Flush();
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

std::string TerminalConsole::Convert(std::string_view cp437) const {
  if (target_ == Target::kCp437) return Cp437WithoutControls(cp437);
  std::string utf8 = Cp437ToUtf8Glyphs(cp437);
  if (target_ == Target::kUtf8) return utf8;
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = utf8.data();
  std::size_t in_left = utf8.size();
  char* o = out.data();
  std::size_t out_left = out.size();
  // Doubles the output's room, keeping what was converted.
  auto grow = [&out, &o, &out_left] {
    const std::size_t used = out.size() - out_left;
    out.resize(out.size() * 2);
    o = out.data() + used;
    out_left = out.size() - used;
  };
  iconv_t cd = static_cast<iconv_t>(cd_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &o, &out_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      grow();
      continue;
    }
    // A character the target cannot show even by transliteration: '?' for it.
    const std::size_t skip = std::min(SequenceLength(static_cast<unsigned char>(*in)), in_left);
    in += skip;
    in_left -= skip;
    if (out_left == 0) grow();
    *o++ = '?';
    --out_left;
  }
  iconv(cd, nullptr, nullptr, &o, &out_left);  // a stateful character set's closing shift
  out.resize(out.size() - out_left);
  return out;
}

void TerminalConsole::Put(std::string_view bytes) {
  if (reader_gone_ || write_failed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) Flush();
}

void TerminalConsole::WriteLine(std::string_view cp437) {
  std::string s = Convert(cp437);
  s.push_back('\n');
  Put(s);
  if (terminal_) Flush();
}

void TerminalConsole::Write(std::string_view cp437) {
  Put(Convert(cp437));
  if (terminal_) Flush();
}

void TerminalConsole::GotoColumn(int col) {
  if (!terminal_) return;
  Put(col > 1 ? "\r\x1b[" + std::to_string(col - 1) + "C" : std::string("\r"));
  Flush();
}

void TerminalConsole::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size() && !reader_gone_ && !write_failed_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};  // a descriptor left non-blocking by another program
      ::poll(&p, 1, -1);
    } else if (n < 0 && errno == EPIPE) {
      reader_gone_ = true;
    } else {
      write_failed_ = true;  // ENOSPC, EIO, ... (or a write that took nothing)
    }
  }
  buffer_.clear();
}

void TerminalConsole::Hint(std::string_view text) {
  Flush();
  TerminalConsole error = StandardErrorConsole();
  std::string line;
  for (const char c : text) {
    if (IsControlByte(static_cast<unsigned char>(c))) {
      line += error.Convert(std::string_view(&c, 1));
    } else {
      line.push_back(c);
    }
  }
  line.push_back('\n');
  error.Put(line);
}

TerminalConsole StandardErrorConsole() {
  return TerminalConsole(STDERR_FILENO, DescriptorIsTerminal(STDERR_FILENO));
}

TerminalConsole StandardOutputConsole() {
  return TerminalConsole(STDOUT_FILENO, DescriptorIsTerminal(STDOUT_FILENO));
}

}  // namespace nachspur
