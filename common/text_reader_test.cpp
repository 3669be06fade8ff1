#include "common/text_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/run_error.h"

namespace nachspur {
namespace {

// A read-only file held in memory.
class MemoryFile : public File {
 public:
  explicit MemoryFile(std::string bytes) : File("mem"), bytes_(std::move(bytes)) {}
  std::size_t Read(void* buf, std::size_t n) override {
    std::size_t k = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void Write(const void*, std::size_t) override { throw RunError(5, "write mem"); }
  void Seek(std::uint64_t pos) override { pos_ = pos; }
  std::uint64_t Tell() override { return pos_; }
  std::uint64_t Size() override { return bytes_.size(); }
  void Sync() override {}
  void Close() override {}
  bool RemoveName() override { throw RunError(5, "delete mem"); }
  void CutBackOnSignal(std::optional<std::uint64_t>) override {}  // no signal ends the test
  void RemoveOnSignalIfEmpty(bool) override {}
  void SetMode(unsigned) override { throw RunError(5, "chmod mem"); }
  bool SetOwner(std::uint32_t, std::uint32_t) override { throw RunError(5, "chown mem"); }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

std::vector<std::string> Lines(const std::string& bytes, std::size_t max_line = 255) {
  TextReader reader(std::make_unique<MemoryFile>(bytes), max_line);
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.ReadLine(line));
  EXPECT_EQ(line, "");  // a line read past the end is empty
  return lines;
}

using L = std::vector<std::string>;

TEST(TextReaderTest, LineEndsAndEndOfText) {
  struct Case { std::string bytes; L lines; };
  const Case kCases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},          // the last line needs no line end
      {"\n\r\n", {"", ""}},
      {"a\rb\r\n", {"a\rb"}},          // a lone CR is data
      {"a\r", {"a\r"}},
      {"\xEF\xBB\xBF" "a\nb", {"a", "b"}},  // a byte-order mark at the start is skipped
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF\r\n", {""}},
      {"a\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},  // elsewhere it is data
      {"\xEF\xBB" "a", {"\xEF\xBB" "a"}},
      {"a\r\rb\n", {"a\r\rb"}},
      {"a\r\r\n", {"a\r"}},
      {"a\nb\x1A" "c\nd\n", {"a", "b"}},  // Ctrl-Z ends the text, also inside a line
      {"a\n\x1A\n", {"a"}},
      {"\x1A", {}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Lines(c.bytes), c.lines);
  }
}

TEST(TextReaderTest, LongLinesAreCutAndTheirRestSkipped) {
  EXPECT_EQ(Lines("abcdef\r\nxy\n", 3), (L{"abc", "xy"}));
  EXPECT_EQ(Lines("abc\r\nxy", 3), (L{"abc", "xy"}));  // the CR of CR LF is never data
  EXPECT_EQ(Lines("ab\r\r\n", 3), (L{"ab\r"}));
  EXPECT_EQ(Lines("abcdef\x1Agh\n", 3), (L{"abc"}));  // Ctrl-Z in the skipped rest
}

TEST(TextReaderTest, LinesCrossBlockBoundaries) {
  // First lines around the reader's block size put the CR of CR LF at the last byte of a
  // block and its LF at the first byte of the next.
  for (std::size_t n = 4090; n <= 4100; ++n) {
    SCOPED_TRACE(n);
    std::string first(n, 'a');
    EXPECT_EQ(Lines(first + "\r\nsecond\r\n", 5000), (L{first, "second"}));
    EXPECT_EQ(Lines(first + "\rx\n", 5000), (L{first + "\rx"}));
  }
}

}  // namespace
}  // namespace nachspur
