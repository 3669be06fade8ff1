/*
 * Checks that all 256 bytes survive the trip through UTF-8, and converts some German letters both
 * ways.
 */
#include "base/cp437.h"

#include <gtest/gtest.h>

namespace nachspur {
namespace {

TEST(Cp437Test, RoundTripsEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string utf8 = Cp437ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp437(utf8), all);
}

TEST(Cp437Test, GermanLetters) {
  EXPECT_EQ(Cp437ToUtf8("S\x84tze \xE1 \xAF"), "S\u00e4tze \u00df \u00bb");
  EXPECT_EQ(Utf8ToCp437("M\u00fcller \u20ac"), "M\x81ller ?");  // no euro sign in CP437
  // 0x81 has the form of a continuation byte, but no lead byte precedes it.
  EXPECT_FALSE(IsValidUtf8("M\x81ller"));
}

}  // namespace
}  // namespace nachspur
