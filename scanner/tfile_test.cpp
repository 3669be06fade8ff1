#include "scanner/tfile.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_error.h"

#include "platform/platform_wrapper.h"
#include "platform/posix_platform.h"

#include "testkit/memory_platform.h"
#include "testkit/recording_console.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

constexpr std::size_t kBlock = 32768;

// The real platform with a knob for the free memory and a count of what is charged.
class CountingPlatform : public PosixPlatform {
 public:
  std::uint64_t FreeMemory() override { return free_memory; }
  void Charge(std::uint64_t bytes) override { charged += bytes; }
  void Release(std::uint64_t bytes) override { charged -= bytes; }
  std::uint64_t free_memory = std::uint64_t{1} << 30;
  std::uint64_t charged = 0;
};

// `n` bytes (n != 1) of short lines, each ending with CR LF; their lines go to `lines`.
std::string Filler(std::size_t n, std::vector<std::string>& lines) {
  std::string out;
  while (n > 0) {
    std::size_t len = std::min<std::size_t>(n, 80);
    if (n - len == 1) --len;  // leave no single byte that cannot hold a CR LF
    std::string line(len - 2, static_cast<char>('a' + lines.size() % 26));
    lines.push_back(line);
    out += line + "\r\n";
    n -= len;
  }
  return out;
}

// Splits at every CR LF, left to right; a rest without CR LF is the last line.
std::vector<std::string> ReferenceLines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find("\r\n", start);
    if (end == std::string::npos) end = data.size();
    lines.push_back(data.substr(start, std::min(end - start, kMaxLine)));
    start = end + 2;
  }
  return lines;
}

// A file in memory whose byte `bad` cannot be read. With `ahead` it is a file on a disk that
// reads ahead as a read call does: as many bytes as asked for, a short count now and then,
// the bytes before the bad one, and then the failure. Without, it is read as a pipe is, a
// block at a time by Read, and a Read that covers the bad byte fails.
class BadByteFile : public FileWrapper {
 public:
  BadByteFile(std::unique_ptr<File> f, std::uint64_t bad, bool ahead, unsigned seed)
      : FileWrapper(std::move(f)), bad_(bad), ahead_(ahead), rng_(seed) {}
  std::size_t Read(void* buf, std::size_t n) override {
    if (pos_ <= bad_ && bad_ - pos_ < n) throw RunError(100, "read " + path());
    return Take(buf, n);
  }
  bool IsRegular() override { return ahead_; }
  std::size_t ReadAhead(void* buf, std::size_t n, std::size_t need) override {
    if (!ahead_) return File::ReadAhead(buf, n, need);
    reads_.push_back(n);
    if (pos_ == bad_) throw RunError(100, "read " + path());
    if (pos_ < bad_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, bad_ - pos_));
    if (rng_() % 4 == 0) n = 1 + rng_() % n;
    return Take(buf, n);
  }
  // The sizes asked for by ReadAhead.
  std::vector<std::size_t> reads_;

 private:
  std::size_t Take(void* buf, std::size_t n) {
    const std::size_t got = FileWrapper::Read(buf, n);
    pos_ += got;
    return got;
  }
  std::uint64_t bad_;
  bool ahead_;
  std::mt19937 rng_;
  std::uint64_t pos_ = 0;
};

class BadBytePlatform : public PlatformWrapper {
 public:
  BadBytePlatform(Platform& real, std::uint64_t bad, bool ahead, unsigned seed)
      : PlatformWrapper(real), bad_(bad), ahead_(ahead), seed_(seed) {}
  std::unique_ptr<File> TryOpenRead(const std::string& path) override {
    auto f = std::make_unique<BadByteFile>(PlatformWrapper::TryOpenRead(path), bad_, ahead_, seed_);
    opened = f.get();
    return f;
  }
  BadByteFile* opened = nullptr;

 private:
  std::uint64_t bad_;
  bool ahead_;
  unsigned seed_;
};

class TFileTest : public ::testing::Test {
 protected:

  std::string Put(const std::string& bytes) {
    std::string path = dir_ + "PUFFER.1";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // Reads `data` the way the scanner does and checks the eof rule on the way: false before
  // the last line; after it true, unless the length is a multiple of the block and the data
  // ends with CR LF, where the next call returns false, leaves the line alone and sets it.
  std::vector<std::string> ReadAll(const std::string& data) {
    TFile f(os_, console_);
    EXPECT_TRUE(*f.Reset(Put(data)));
    const std::vector<std::string> expected = ReferenceLines(data);
    const bool late_eof = data.size() % kBlock == 0 && data.ends_with("\r\n");
    std::vector<std::string> lines;
    std::string s = "unchanged";
    while (!f.eof()) {
      if (!f.ReadLn(s)) {
        EXPECT_TRUE(f.eof());
        EXPECT_EQ(s, lines.empty() ? "unchanged" : lines.back());
        EXPECT_TRUE(late_eof || data.empty());
        break;
      }
      lines.push_back(s);
      const bool last = lines.size() == expected.size();
      EXPECT_EQ(f.eof(), last && !late_eof) << "after line " << lines.size();
      if (lines.size() > expected.size() + 1) break;
    }
    EXPECT_FALSE(f.ReadLn(s));  // stays at the end
    EXPECT_TRUE(f.eof());
    f.Close();
    EXPECT_EQ(ViewLines(data), lines) << "ReadLine differs from ReadLn";
    for (const auto& [a, b] : kPrefixPairs) {
      std::vector<std::string> wanted;
      for (const std::string& l : lines) {
        if (l.starts_with(a) || l.starts_with(b)) wanted.push_back(l);
      }
      EXPECT_EQ(LinesStartingWith(data, a, b), wanted) << "prefixes " << a << ", " << b;
    }
    return lines;
  }

  static constexpr std::pair<std::string_view, std::string_view> kPrefixPairs[] = {
      {"ABS:", "MAILER:"}, {"A", "M"}, {"\r", "AB"}, {"x", "\n"},
      // Prefixes of eight bytes and longer than the eight compared in one load.
      {"MAILER: ", "ABS: Hans@1"}, {"MAILER: XP 3.1", "AAAAAAAAA"}};

  // The lines that begin with `a` or `b`, read through ReadLineStartingWith: the reader ends
  // where a plain reading would, whatever it passed over on the way.
  std::vector<std::string> LinesStartingWith(const std::string& data, std::string_view a,
                                             std::string_view b) {
    TFile f(os_, console_);
    EXPECT_TRUE(*f.Reset(Put(data)));
    std::vector<std::string> lines;
    std::string_view v = "unchanged";
    while (!f.eof()) {
      const std::string_view before = v;
      if (!f.ReadLineStartingWith(v, a, b)) {
        EXPECT_TRUE(f.eof());
        EXPECT_TRUE(v.data() == before.data() && v.size() == before.size());
        break;
      }
      lines.emplace_back(v);
      if (lines.size() > data.size() + 1) break;
    }
    EXPECT_FALSE(f.ReadLineStartingWith(v, a, b));
    EXPECT_TRUE(f.eof());
    f.Close();
    return lines;
  }

  // The same data read through ReadLine, each view copied before the next call, under the
  // same eof rule.
  std::vector<std::string> ViewLines(const std::string& data) {
    TFile f(os_, console_);
    EXPECT_TRUE(*f.Reset(Put(data)));
    std::vector<std::string> lines;
    std::string_view v = "unchanged";
    while (!f.eof()) {
      const std::string_view before = v;
      if (!f.ReadLine(v)) {
        EXPECT_TRUE(f.eof());
        EXPECT_TRUE(v.data() == before.data() && v.size() == before.size());
        break;
      }
      lines.emplace_back(v);
      if (lines.size() > data.size() + 1) break;
    }
    EXPECT_FALSE(f.ReadLine(v));
    f.Close();
    return lines;
  }

  CountingPlatform os_;
  RecordingConsole console_;
  testkit::TempDir tmp_{"tfile"};
  const std::string dir_ = tmp_.path();
};

TEST_F(TFileTest, LinesEndOnlyAtCrLf) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"empty", "", {}},
      {"two lines", "A\r\nB\r\n", {"A", "B"}},
      {"no final CR LF", "A\r\nB", {"A", "B"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"lone CR and LF", "a\rb\nc\r\n\n", {"a\rb\nc", "\n"}},
      {"CR before CR LF", "\r\r\nx", {"\r", "x"}},
      {"final lone CR", "A\r", {"A\r"}},
      {"NUL and Ctrl-Z", std::string("a\0b\x1A" "c\r\n", 7), {std::string("a\0b\x1A" "c", 5)}},
      {"line of 300", std::string(300, 'x') + "\r\nX\r\n", {std::string(255, 'x'), "X"}},
      {"line of 255", std::string(255, 'x') + "\r\n", {std::string(255, 'x')}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.data), c.lines);
  }
}

TEST_F(TFileTest, LinesAcrossBlockBoundaries) {
  struct Case {
    const char* name;
    std::size_t filler;  // bytes of short lines in front
    std::string data;
    std::vector<std::string> lines;  // after the filler's lines
  };
  const std::string x254(254, 'x'), x255(255, 'x');
  const Case kCases[] = {
      {"CR LF ends the block", kBlock - 6, "ABCD\r\nNEXT\r\n", {"ABCD", "NEXT"}},
      {"CR last in block, LF first in next", kBlock - 5, "ABCD\r\nNEXT\r\n", {"ABCD", "NEXT"}},
      {"CR LF split, nothing after", kBlock - 5, "ABCD\r\n", {"ABCD"}},
      {"line spans the boundary", kBlock - 3, "ABCDEF\r\nG", {"ABCDEF", "G"}},
      {"spanning line is cut", kBlock - 200, std::string(300, 'z') + "\r\nE\r\n",
       {std::string(255, 'z'), "E"}},
      {"254 + CR at the boundary", kBlock - 255, x254 + "\r\nE", {x254, "E"}},
      {"255 + CR at the boundary", kBlock - 256, x255 + "\r\nE", {x255, "E"}},
      {"256 + CR at the boundary", kBlock - 257, x255 + "x\r\nE", {x255, "E"}},
      {"CR at the boundary, no LF", kBlock - 3, "AB\rC\r\n", {"AB\rC"}},
      {"CR CR at the boundary, LF", kBlock - 4, "AB\r\r\nX", {"AB\r", "X"}},
      {"exactly one block, CR LF", kBlock - 5, "ABC\r\n", {"ABC"}},
      {"exactly one block, no CR LF", kBlock - 3, "ABC", {"ABC"}},
      {"exactly two blocks, CR LF", 2 * kBlock - 5, "ABC\r\n", {"ABC"}},
      {"second block ends in a lone CR", 2 * kBlock - 3, "AB\r", {"AB\r"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    std::string data = Filler(c.filler, expected) + c.data;
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(ReadAll(data), expected);
  }
}

// Lines that leave no CR LF in a whole block: the block belongs to the line, and reading goes
// on with the next one, so no byte after the line is lost.
TEST_F(TFileTest, LinesLongerThanABlock) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"no CR LF at all", std::string(3 * kBlock + 17, 'r'), {std::string(255, 'r')}},
      {"long line, then more", "A\r\n" + std::string(40000, 'q') + "\r\nEND\r\n",
       {"A", std::string(255, 'q'), "END"}},
      {"CR LF split after two blocks", std::string(2 * kBlock - 1, 'q') + "\r\nEND",
       {std::string(255, 'q'), "END"}},
      {"short line at the end", std::string(kBlock, 'q') + "AB", {std::string(255, 'q')}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.data), c.lines);
  }
}

// Random data near multiples of the block, rich in CR, LF and long runs: the lines are those
// of a plain splitter, so no byte is lost or doubled at any boundary.
TEST_F(TFileTest, RandomFilesGiveTheLinesOfAPlainSplitter) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 150; ++round) {
    const std::size_t blocks = rng() % 4;
    const long delta = static_cast<long>(rng() % 601) - 300;
    const std::size_t size = static_cast<std::size_t>(
        std::max(0L, static_cast<long>(blocks * kBlock) + delta));
    std::string data;
    while (data.size() < size) {
      switch (rng() % 8) {
        case 0: case 1: data += '\r'; break;
        case 2: case 3: data += '\n'; break;
        case 4: data += "\r\n"; break;
        case 5: data.append(rng() % 600, static_cast<char>('A' + rng() % 26)); break;
        default: data += static_cast<char>(rng() % 256); break;
      }
    }
    data.resize(size);
    if (round % 3 == 0 && size >= 2) data.replace(size - 2, 2, "\r\n");
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) + " bytes");
    EXPECT_EQ(ReadAll(data), ReferenceLines(data));
  }
}

// Message-like lines, many of them near the prefixes, around the block boundaries: the
// lines delivered by prefix are those of a plain reading that begin with it.
TEST_F(TFileTest, RandomMessageLinesByPrefix) {
  const std::string kLines[] = {"ABS: Hans@1:2/3.4", "AB", "A", "ABS:", "MAILER: XP 3.1 R/X",
                                "MA", "M", "MAILER:", "MID: 1@x", "", "EMP: x", "\r",
                                std::string(300, 'A'), std::string(260, 'M') + "AILER:",
                                "MAILER: XP 3.0", "ABS: Hans@2:3", "AAAAAAAAB"};
  std::mt19937 rng(1312);
  for (int round = 0; round < 60; ++round) {
    const std::size_t size = (rng() % 3 + 1) * kBlock + rng() % 41 - 20;
    std::string data;
    while (data.size() < size) {
      data += kLines[rng() % std::size(kLines)];
      if (rng() % 9 != 0) data += "\r\n";
    }
    data.resize(size);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(ReadAll(data), ReferenceLines(data));
  }
}

// The blocks of a read call that brings several are delivered one by one as if each had been
// read on its own, as a pipe's are: the same lines under the same eof rule, and where a read
// fails, the same lines before the same error, at the block that holds the bad byte, with
// calls by prefix and plain ones mixed.
TEST(TFileReadAheadTest, ReadingAheadGivesTheLinesAndErrorsOfReadingBlockByBlock) {
  struct Outcome {
    std::vector<std::string> lines;
    int error = 0;
    bool eof = false;
    bool operator==(const Outcome&) const = default;
  };
  std::mt19937 rng(2024);
  int failed = 0;
  std::size_t most_asked = 0;
  for (int round = 0; round < 80; ++round) {
    // Most of them long enough to be read ahead, and the bad byte mostly where they are.
    const std::size_t blocks = round % 4 == 0 ? rng() % 6 : kReadAheadFrom - 1 + rng() % 30;
    std::size_t size = blocks * kBlock;
    if (rng() % 2) size += rng() % 301 - std::min<std::size_t>(size, 150);
    std::string data;
    while (data.size() < size) {
      switch (rng() % 6) {
        case 0: data += "ABS: Hans@1:2/3.4\r\n"; break;
        case 1: data += "MAILER: XP\r\n"; break;
        case 2: data.append(rng() % 2000, 'x'); break;
        case 3: data += '\r'; break;
        default: data += "body line\r\n"; break;
      }
    }
    data.resize(size);
    std::uint64_t bad = TFile::kToEnd;
    if (size > 0 && rng() % 4 != 0) {
      const std::size_t from = round % 3 == 0 ? 0 : std::min(size - 1, (kReadAheadFrom - 1) * kBlock);
      bad = from + rng() % (size - from);
      if (rng() % 3 == 0) bad = bad / kBlock * kBlock;  // on a block's first byte
    }
    const unsigned seed = rng();
    const unsigned calls = rng();
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) +
                 " bytes, bad byte " + std::to_string(bad));
    const auto read = [&](bool ahead) {
      MemoryPlatform mem;
      mem.files["/b"] = data;
      BadBytePlatform os(mem, bad, ahead, seed);
      NullConsole console;
      TFile f(os, console);
      EXPECT_TRUE(*f.Reset("/b"));
      std::mt19937 pick(calls);
      Outcome out;
      try {
        std::string_view line;
        for (;;) {
          const bool by_prefix = pick() % 3 != 0;
          if (!(by_prefix ? f.ReadLineStartingWith(line, "ABS:", "MAILER:") : f.ReadLine(line))) {
            break;
          }
          out.lines.emplace_back(line);
        }
      } catch (const RunError& e) {
        out.error = e.code();
      }
      out.eof = f.eof();
      if (ahead) {
        for (std::size_t n : os.opened->reads_) most_asked = std::max(most_asked, n);
      }
      return out;
    };
    const Outcome block_by_block = read(false);
    EXPECT_EQ(read(true), block_by_block);
    failed += block_by_block.error != 0;
  }
  EXPECT_GT(failed, 35);
  EXPECT_EQ(most_asked, kReadAhead);  // the reads ahead did ask for several blocks
}

TEST_F(TFileTest, TooLittleMemoryEndsTheProgram) {
  os_.free_memory = kBlock - 1;
  TFile f(os_, console_);
  const OrExit<bool> refused = f.Reset(Put("A\r\n"));
  ASSERT_TRUE(refused.exits());
  EXPECT_EQ(refused.exit_code(), 1);
  EXPECT_EQ(console_.lines,
            std::vector<std::string>{"Nicht gen\x81gend Speicher frei um Datei zu \x94" "ffnen..."});
  EXPECT_EQ(os_.charged, 0u);

  os_.free_memory = kBlock;
  EXPECT_TRUE(*f.Reset(Put("A\r\n")));
}

TEST_F(TFileTest, TheBufferIsChargedWhileTheFileIsOpen) {
  {
    TFile f(os_, console_);
    EXPECT_TRUE(*f.Reset(Put("A\r\n")));
    EXPECT_EQ(os_.charged, kBlock);
    f.Close();
    EXPECT_EQ(os_.charged, 0u);
    f.Close();  // a second close does nothing
    EXPECT_TRUE(*f.Reset(Put("A\r\n")));
  }
  EXPECT_EQ(os_.charged, 0u);  // released by the destructor as well
}

TEST_F(TFileTest, AMissingFileIsNotOpenAndReadingItIsError103) {
  TFile f(os_, console_);
  std::string s;
  auto code_of_read = [&] {
    try {
      f.ReadLn(s);
    } catch (const RunError& e) {
      return e.code();
    }
    return 0;
  };
  EXPECT_EQ(code_of_read(), 103);  // never opened
  EXPECT_FALSE(*f.Reset(dir_ + "missing"));
  EXPECT_FALSE(f.is_open());
  EXPECT_TRUE(console_.lines.empty());
  EXPECT_EQ(os_.charged, 0u);
  EXPECT_EQ(code_of_read(), 103);

  EXPECT_TRUE(*f.Reset(Put("A\r\n")));
  f.Close();
  EXPECT_EQ(code_of_read(), 103);  // closed
}

}  // namespace
}  // namespace nachspur
