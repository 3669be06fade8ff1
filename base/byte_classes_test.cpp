#include "base/byte_classes.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nachspur {
namespace {

// Every marker against the definition, bit by bit, on blocks of every length round the
// word edges, dense with CR, LF and the prefix bytes (and bytes with the high bit set, which
// signed compares could confuse), with stale bytes behind the block that must change
// nothing, and prefixes that begin with CR or LF themselves.
TEST(LineMarksTest, EveryMarkerGivesTheBitsOfTheDefinition) {
  std::mt19937 rng(7);
  const std::string alphabet = "\r\n\r\nABMAx\x80\xff\xc1\xcd";
  std::vector<LineMarker> markers{MarkLines};
  if (Avx2Available()) markers.push_back(MarkLinesAvx2);
  const std::pair<std::string, std::string> kPrefixes[] = {
      {"ABS:", "MAILER:"}, {"A", "M"}, {"\r", "AB"}, {"x", "\n"}, {"\xc1\xcd", "\xff"}};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = round < 300 ? static_cast<std::size_t>(round) : rng() % 1100;
    std::vector<unsigned char> storage(2 + n + kMarkSlack);
    for (auto& b : storage) b = static_cast<unsigned char>(alphabet[rng() % alphabet.size()]);
    const unsigned char* p = storage.data() + 2;  // two bytes before it, which count for nothing
    const auto& [a, b] = kPrefixes[rng() % std::size(kPrefixes)];
    const LineHeads heads{static_cast<unsigned char>(a[0]), static_cast<unsigned char>(b[0])};
    const std::size_t words = (n + 63) / 64;
    for (bool with_heads : {false, true}) {
      std::vector<std::uint64_t> want_ends(words), want_heads(words);
      MarkLines(p, n, &heads, {want_ends.data(), want_heads.data()});
      for (std::size_t i = 0; i < n; ++i) {  // the plain marker against the words of the definition
        const bool end = i + 1 < n && p[i] == '\r' && p[i + 1] == '\n';
        const bool start = i >= 2 && p[i - 2] == '\r' && p[i - 1] == '\n';
        const auto may = [&](const std::string& x) {
          return p[i] == static_cast<unsigned char>(x[0]);
        };
        ASSERT_EQ(want_ends[i / 64] >> (i % 64) & 1, end) << i;
        ASSERT_EQ(want_heads[i / 64] >> (i % 64) & 1, start && (may(a) || may(b))) << i;
      }
      for (LineMarker mark : markers) {
        std::vector<std::uint64_t> ends(words, 0xbad), got_heads(words, 0xdead);
        mark(p, n, with_heads ? &heads : nullptr, {ends.data(), got_heads.data()});
        ASSERT_EQ(ends, want_ends) << "n " << n << " prefixes " << a << " " << b;
        if (with_heads) {
          ASSERT_EQ(got_heads, want_heads) << "n " << n << " prefixes " << a << " " << b;
        } else {
          ASSERT_EQ(got_heads, std::vector<std::uint64_t>(words, 0xdead))
              << "heads written though not asked for";
        }
      }
    }
  }
}

}  // namespace
}  // namespace nachspur
