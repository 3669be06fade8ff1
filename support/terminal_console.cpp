// Standard output in the user's character set: CP437 text converted with iconv.
#include "support/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>

namespace nachspur {
namespace {

// Works on ASCII letters alone, so the result does not depend on the locale that the constructor
// has just set.
std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

enum class Target { kUtf8, kCp437, kIconv };

// Ignores ASCII case: "utf8" becomes "UTF8" and gives kUtf8, while "ISO-8859-1" is left to iconv.
Target TargetFor(const std::string& codeset) {
  std::string cs = UpperAscii(codeset);
  if (cs.empty() || cs == "UTF-8" || cs == "UTF8" || cs == "ANSI_X3.4-1968" || cs == "ASCII") {
    return Target::kUtf8;  // the C/POSIX locale counts as UTF-8
  }
  if (cs == "CP437" || cs == "IBM437" || cs == "437") return Target::kCp437;
  return Target::kIconv;
}

// Shared by all TerminalConsole objects: the one built last decides. Convert therefore also tests
// its own `cd_` before it uses iconv.
Target g_target = Target::kUtf8;

}  // namespace

TerminalConsole::TerminalConsole() {
  // Must come before nl_langinfo; a program starts in the "C" locale and would otherwise get that
  // character set.
  std::setlocale(LC_ALL, "");
  std::string codeset = nl_langinfo(CODESET);
  g_target = TargetFor(codeset);
  if (g_target == Target::kIconv) {
    // With //TRANSLIT iconv may replace a character the target lacks by a similar one. If there is
    // no such conversion, output falls back to UTF-8.
    iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      g_target = Target::kUtf8;
    } else {
      cd_ = cd;
    }
  }
  terminal_ = ::isatty(STDOUT_FILENO) == 1;
}

TerminalConsole::~TerminalConsole() {
  Flush();
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

std::string TerminalConsole::Convert(std::string_view cp437) {
  if (g_target == Target::kCp437) return std::string(cp437);
  if (g_target == Target::kUtf8 || !cd_) return Cp437ToUtf8(cp437);
  // Four bytes for each character and 16 to spare: 10 characters get 56 bytes.
  std::string out(cp437.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(cp437.data());
  std::size_t in_left = cp437.size();
  char* o = out.data();
  std::size_t out_left = out.size();
  // Puts the descriptor back into its initial state, so nothing carries over from the previous
  // text.
  iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0) {
    // iconv moves the pointers and counts past what it has converted even when it fails, so `in`
    // then stands at the byte it refused.
    if (iconv(static_cast<iconv_t>(cd_), &in, &in_left, &o, &out_left) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) break;
      // A character the target cannot show: write '?' for it and go on.
      ++in;
      --in_left;
      if (out_left > 0) {
        *o++ = '?';
        --out_left;
      }
    }
  }
  out.resize(out.size() - out_left);
  return out;
}

void TerminalConsole::WriteLine(std::string_view cp437) {
  std::string s = Convert(cp437);
  s.push_back('\n');
  std::fwrite(s.data(), 1, s.size(), stdout);
}

void TerminalConsole::Write(std::string_view cp437) {
  std::string s = Convert(cp437);
  std::fwrite(s.data(), 1, s.size(), stdout);
  // Text without a line end would otherwise wait in the buffer, and a progress counter would not
  // be seen moving.
  if (terminal_) std::fflush(stdout);
}

void TerminalConsole::GotoColumn(int col) {
  if (!terminal_) return;
  // Returns to column 1 and moves right by `col` - 1: column 10 sends a 9. Column 1 needs its own
  // branch because terminals take a count of 0 as 1.
  if (col > 1) {
    std::printf("\r\x1b[%dC", col - 1);
  } else {
    std::printf("\r");
  }
  std::fflush(stdout);
}

void TerminalConsole::Flush() { std::fflush(stdout); }

}  // namespace nachspur
