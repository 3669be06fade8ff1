#include "platform/terminal_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/cp437.h"

#include "testkit/memory_platform.h"

namespace nachspur {
namespace {

std::string ControlBytes() {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  all.push_back('\x7F');
  return all;
}

bool HasControlByte(const std::string& s) {
  for (char c : s) {
    if (IsControlByte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

TEST(TerminalConsoleTest, ControlBytesShowAsTheirScreenSymbolsInUtf8) {
  MemoryPlatform os;  // no descriptor is a terminal
  TerminalConsole utf8(os, -1, "UTF-8");
  std::set<std::string> symbols;
  for (char c : ControlBytes()) {
    const std::string shown = utf8.Convert(std::string(1, c));
    EXPECT_FALSE(HasControlByte(shown)) << int(c);
    EXPECT_TRUE(IsValidUtf8(shown)) << int(c);
    symbols.insert(shown);
  }
  EXPECT_EQ(symbols.size(), 33u);  // each byte its own symbol, NUL a blank
  EXPECT_EQ(utf8.Convert(std::string("\0\x01\x0D\x0A\x1A\x1B\x7F", 7)), " ☺♪◙→←⌂");
  EXPECT_EQ(utf8.Convert("Otto \x1B]0;x\x07 M\x81ller"), "Otto ←]0;x• Müller");
  // The C/POSIX locale counts as UTF-8.
  EXPECT_EQ(TerminalConsole(os, -1, "ANSI_X3.4-1968").Convert("\x01\x84"), "☺ä");
  // Text files and the lister keep the plain conversion of control bytes.
  EXPECT_EQ(Cp437ToUtf8("\x01\x1B"), "\x01\x1B");
}

TEST(TerminalConsoleTest, Cp437AndOtherCharacterSetsGetNoControlBytes) {
  MemoryPlatform os;  // no descriptor is a terminal
  const std::string text = "M\x81ller " + ControlBytes();
  EXPECT_EQ(TerminalConsole(os, -1, "CP437").Convert(text),
            "M\x81ller " + std::string(1, ' ') + std::string(32, '?'));
  const std::string latin1 = TerminalConsole(os, -1, "ISO-8859-1").Convert(text);
  EXPECT_EQ(latin1.substr(0, 7), "M\xFCller ");
  EXPECT_FALSE(HasControlByte(latin1)) << latin1;
  // No full block in Latin-1.
  EXPECT_EQ(TerminalConsole(os, -1, "ISO-8859-1").Convert("\xDB\x84"), "?\xE4");
}

// A console on the write end of a pipe, or on `path`.
struct Output {
  explicit Output(const char* path = nullptr) {
    std::signal(SIGPIPE, SIG_IGN);  // as every program does first
    if (path) {
      fds[1] = ::open(path, O_WRONLY);
    } else {
      EXPECT_EQ(::pipe(fds), 0);
    }
  }
  ~Output() {
    if (fds[0] >= 0) ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(TerminalConsoleTest, WritesLinesAndSeesWhyAWriteFailed) {
  MemoryPlatform os;  // no descriptor is a terminal
  {
    Output pipe;
    TerminalConsole console(os, pipe.fds[1], "UTF-8");
    console.Write("a\x01");
    console.GotoColumn(5);  // no cursor moves off a terminal
    console.WriteLine("b");
    console.Flush();
    char buf[64];
    EXPECT_EQ(std::string(buf, ::read(pipe.fds[0], buf, sizeof buf)), "a☺b\n");
    EXPECT_FALSE(console.WriteFailed());
    EXPECT_FALSE(console.ReaderGone());
  }
  {
    Output pipe;
    ::close(pipe.fds[0]);
    pipe.fds[0] = -1;
    TerminalConsole console(os, pipe.fds[1], "UTF-8");
    console.WriteLine("nobody reads this");
    console.Flush();
    EXPECT_TRUE(console.ReaderGone());
    EXPECT_FALSE(console.WriteFailed());
  }
  {
    Output full("/dev/full");
    TerminalConsole console(os, full.fds[1], "UTF-8");
    console.WriteLine("no room");
    EXPECT_FALSE(console.WriteFailed());  // still in the buffer
    console.Flush();
    EXPECT_TRUE(console.WriteFailed());
    EXPECT_FALSE(console.ReaderGone());
  }
}

// On a descriptor the platform calls a terminal, each line is written at once and the
// cursor moves are made; elsewhere the text waits in the buffer and cursor moves are left out.
TEST(TerminalConsoleTest, TheTerminalTestIsThePlatformsAnswer) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    Output pipe;
    MemoryPlatform os;
    if (terminal) os.terminals.insert(pipe.fds[1]);
    TerminalConsole console(os, pipe.fds[1], "UTF-8");
    EXPECT_EQ(console.IsTerminal(), terminal);
    ASSERT_EQ(::fcntl(pipe.fds[0], F_SETFL, O_NONBLOCK), 0);
    char buf[64];
    console.Write("12");
    console.GotoColumn(5);
    console.WriteLine("x");
    const ssize_t before_flush = ::read(pipe.fds[0], buf, sizeof buf);
    if (terminal) {
      EXPECT_EQ(std::string(buf, static_cast<std::size_t>(before_flush)), "12\r\x1b[4Cx\n");
    } else {
      EXPECT_EQ(before_flush, -1);  // nothing written yet
      console.Flush();
      EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::read(pipe.fds[0], buf, sizeof buf))),
                "12x\n");
    }
  }
}
}  // namespace
}  // namespace nachspur
