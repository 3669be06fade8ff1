#include "dbtool/lister_reader.h"

#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dbtool/lister.h"

#include "testkit/fake_screen.h"
#include "testkit/memory_platform.h"

namespace nachspur {
namespace {

struct Line {
  std::int64_t start;
  std::string text;
};

// Every line of `bytes` with its offset, read forwards from the start.
std::vector<Line> ForwardLines(const std::string& bytes) {
  OpenMemoryFile f(bytes);
  ListerReader r(f);
  std::vector<Line> lines;
  while (!r.Eof()) {
    Line l{r.TextPos(), ""};
    r.ReadLn(l.text);
    lines.push_back(l);
  }
  return lines;
}

std::vector<std::string> Texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(l.text);
  return out;
}

using S = std::vector<std::string>;

TEST(ListerReaderTest, ReadsLinesForwards) {
  struct Case { std::string bytes; S lines; };
  const Case kCases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},        // the last line needs no line end
      {"\r\n\r\n", {"", ""}},
      {"a\nb\rc\r\n", {"a\nb\rc"}},  // only CR LF ends a line
      {"a\r", {"a\r"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"a\r\n\x1A" "b\r\n", {"a"}},  // Ctrl-Z ends the text
      {"ab\x1A" "cd\r\n", {"ab"}},
      {std::string(300, 'x') + "\r\nX\r\n", {std::string(255, 'x'), "X"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Texts(ForwardLines(c.bytes)), c.lines);
  }
}

TEST(ListerReaderTest, ReadAtTheEndGivesAnEmptyLineAndStays) {
  OpenMemoryFile f("a\r\n\x1A");
  ListerReader r(f);
  std::string line;
  r.ReadLn(line);
  EXPECT_TRUE(r.Eof());
  line = "old";
  r.ReadLn(line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(r.TextPos(), 3);
  EXPECT_EQ(r.ReadChar(), kCtrlZ);
}

// Walks from the end of `bytes` to its start the two ways the lister does and expects the
// line starts of the forward reading in reverse: by ReadPrevLn alone (a page up), and by
// seeking to each line start with 50 % placement, stepping back once and reading the line
// (a line up).
void ExpectBackwardsAsForwards(const std::string& bytes) {
  const std::vector<Line> lines = ForwardLines(bytes);
  OpenMemoryFile f(bytes);
  ListerReader r(f);
  r.TextSeekPos(static_cast<std::int64_t>(bytes.size()), 90);
  for (std::size_t k = lines.size(); k-- > 0;) {
    r.ReadPrevLn();
    ASSERT_EQ(r.TextPos(), lines[k].start) << "page walk, line " << k;
  }
  r.ReadPrevLn();
  EXPECT_EQ(r.TextPos(), 0);

  std::int64_t top = static_cast<std::int64_t>(bytes.size());
  for (std::size_t k = lines.size(); k-- > 0;) {
    r.TextSeekPos(top, 50);
    r.ReadPrevLn();
    top = r.TextPos();
    ASSERT_EQ(top, lines[k].start) << "line walk, line " << k;
    std::string text;
    r.ReadLn(text);
    ASSERT_EQ(text, lines[k].text) << "line walk, line " << k;
  }
}

TEST(ListerReaderTest, BackwardsAcrossBlocksGivesTheForwardLines) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string bytes;
    const std::size_t size = 1000 + rng() % 120000;
    while (bytes.size() < size) {
      switch (rng() % 8) {
        case 0: bytes += "\r\n"; break;                               // empty line
        case 1: bytes += std::string(256 + rng() % 600, 'L') + "\r\n"; break;
        case 2: bytes += std::string(BufSize + rng() % 5000, 'H') + "\r\n"; break;
        case 3: bytes += "lone\rCR and\nLF\r\n"; break;
        default: bytes += std::string(rng() % 80, 'a' + rng() % 26) + "\r\n"; break;
      }
    }
    if (rng() % 2) bytes += "no line end";
    ExpectBackwardsAsForwards(bytes);
  }
}

TEST(ListerReaderTest, CrAndLfInDifferentLoads) {
  // Empty lines and line ends at every phase of the block boundaries the walks meet.
  const std::string pattern = "ab\r\n\r\n\r\nc\r\n";
  for (std::size_t shift = 0; shift < pattern.size(); ++shift) {
    SCOPED_TRACE(shift);
    std::string bytes = std::string(shift, 'p') + "\r\n";
    while (bytes.size() < 3 * BufSize) bytes += pattern;
    ExpectBackwardsAsForwards(bytes);
  }
  // Forwards: the CR is the last byte of the first block, the LF the first of the next.
  std::string bytes = std::string(BufSize - 1, 'x') + "\r\n\r\ny\r\n";
  EXPECT_EQ(Texts(ForwardLines(bytes)), (S{std::string(255, 'x'), "", "y"}));
}

TEST(ListerReaderTest, SeekLoadsTheBlockWithTheTargetAtItsPercentage) {
  std::string bytes(200000, 'z');
  bytes[100000] = 'T';
  struct Case { std::int64_t target; int percent; std::uint64_t begin; };
  const Case kCases[] = {
      {100000, 0, 100000},  {100000, 10, 100000 - 1638}, {100000, 50, 100000 - 8192},
      {100000, 90, 100000 - 14745}, {1000, 90, 0},  // never before the file start
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.target << " at " << c.percent << " %");
    OpenMemoryFile f(bytes);
    ListerReader r(f);
    r.TextSeekPos(c.target, c.percent);
    ASSERT_EQ(f.seeks().size(), 1u);
    EXPECT_EQ(f.seeks()[0], c.begin);
    EXPECT_EQ(r.TextPos(), c.target);
    EXPECT_EQ(r.ReadChar(), c.target == 100000 ? 'T' : 'z');
  }
}

TEST(ListerReaderTest, SeekInsideTheBlockTouchesNoFile) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  OpenMemoryFile f(bytes);
  ListerReader r(f);
  r.TextSeekPos(10000, 50);  // the block 1808 .. 18191
  const std::uint64_t reads = r.reads();
  for (std::int64_t target : {1808, 5000, 18191}) {
    r.TextSeekPos(target, 50);
    EXPECT_EQ(r.TextPos(), target);
    EXPECT_EQ(r.ReadChar(), bytes[target]);
  }
  EXPECT_EQ(r.reads(), reads);
  EXPECT_EQ(f.seeks().size(), 1u);
  r.TextSeekPos(18192, 50);  // just past the block
  EXPECT_EQ(f.seeks().size(), 2u);
  EXPECT_EQ(r.ReadChar(), bytes[18192]);
}

TEST(ListerReaderTest, StepBackReloadsEightyPercentEarlier) {
  // One line of 40000 bytes after a short one: the scan back to its start crosses blocks.
  std::string bytes = "first\r\n" + std::string(40000, 'x') + "\r\n";
  OpenMemoryFile f(bytes);
  ListerReader r(f);
  const std::int64_t end = static_cast<std::int64_t>(bytes.size());
  r.TextSeekPos(end, 90);
  r.ReadPrevLn();
  EXPECT_EQ(r.TextPos(), 7);
  const std::uint64_t b0 = static_cast<std::uint64_t>(end - 14745);
  // The third block would begin before the file start, so it begins at 0.
  EXPECT_EQ(f.seeks(), (std::vector<std::uint64_t>{b0, b0 - 13107, 0}));
  r.ReadPrevLn();
  EXPECT_EQ(r.TextPos(), 0);
  EXPECT_EQ(f.seeks().size(), 3u);  // the block at 0 is already there
}

TEST(ListerReaderTest, WalkingBackNeverRereadsTheFile) {
  // A megabyte of short lines walked back line by line from its end: the blocks loaded
  // cover the file about once, and none of them lies behind the line being looked for.
  std::string bytes;
  for (int i = 0; bytes.size() < (1 << 20); ++i) bytes += "line " + std::to_string(i) + "\r\n";
  OpenMemoryFile f(bytes);
  ListerReader r(f);
  std::int64_t top = static_cast<std::int64_t>(bytes.size());
  std::string text;
  while (top > 0) {
    r.TextSeekPos(top, 50);
    r.ReadPrevLn();
    ASSERT_LT(r.TextPos(), top);
    top = r.TextPos();
    r.ReadLn(text);
    ASSERT_FALSE(f.seeks().empty());
    ASSERT_GE(f.seeks().back() + BufSize, static_cast<std::uint64_t>(top));
  }
  EXPECT_LT(r.reads(), 3 * bytes.size() / BufSize);
}

TEST(ListerReaderTest, TextSizeLeavesOutATrailingCtrlZ) {
  struct Case { std::string bytes; std::int64_t size; };
  const Case kCases[] = {
      {"", -1},  // the read at the end of an empty file yields Ctrl-Z
      {"\x1A", 0},
      {"abc", 3},
      {"abc\r\n\x1A", 5},
      {"a\x1A" "b", 3},  // only the last byte counts
      {std::string(50000, 'q') + "\x1A", 50000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 8)));
    OpenMemoryFile f(c.bytes);
    ListerReader r(f);
    EXPECT_EQ(GetTextSize(r), c.size);
    EXPECT_EQ(r.TextSize(), static_cast<std::int64_t>(c.bytes.size()));
  }
}

}  // namespace
}  // namespace nachspur
