/*
 * Checks the text helpers against worked inputs and results, from number padding and trimming to
 * case mapping and random names. Where a helper has many edge cases, a table of rows runs through
 * one loop, so a new case is a new row. The random names are checked by length and alphabet, not
 * by value, so the tests need no seed and can run in any order.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace nachspur {
namespace {

using std::string_literals::operator""s;

TEST(TextTest, ZeroPadsWithSignAndLimit) {
  struct Case { std::int32_t b; unsigned len; std::string want; };
  const Case kCases[] = {
      {7, 3, "007"},   {-5, 3, "-05"},     {-5, 1, "-5"}, {-123, 3, "-123"},
      {12345, 3, "12345"}, {0, 0, "0"},
      {5, 30, std::string(20, '0') + "5"},        // never more than twenty zeros
      {-5, 30, "-" + std::string(19, '0') + "5"},  // the sign takes the first added zero
      {-2147483647 - 1, 3, "-2147483648"},
  };
  for (const Case& c : kCases) {
    // Names the row in a failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(std::to_string(c.b) + " width " + std::to_string(c.len));
    EXPECT_EQ(ZERO(c.b, c.len), c.want);
  }
}

TEST(TextTest, KstrCutsOrFills) {
  EXPECT_EQ(KSTR("abc", 5), "abc  ");
  EXPECT_EQ(KSTR("abcdef", 3), "abc");
  EXPECT_EQ(KSTR("abc", 0), "");
}

TEST(TextTest, TrimStepsInOrder) {
  struct Case { std::string in, want; };
  // Rows with a NUL need the `s` suffix: a plain literal would end at its first NUL when it
  // becomes a std::string.
  const Case kCases[] = {
      {"  a   b  ", "a b"},
      {" \0 \0"s, ""},
      {"a\0\0b"s, "a\0b"s},
      {"a\0 b"s, "a b"},
      {"a \0b"s, "a \0b"s},
      {"a \0 b"s, "a  b"},  // the NUL goes after the blank runs were collapsed
      {"\0\0a\0"s, "a"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    // TRIM works in place, so it gets a copy.
    std::string s = c.in;
    TRIM(s);
    EXPECT_EQ(s, c.want) << "input of " << c.in.size() << " bytes";
  }
}

TEST(TextTest, UpCasesMapsUmlautsOnly) {
  // "Straße äöü é" in CP437 gives "STRAßE ÄÖÜ é".
  EXPECT_EQ(UpCases("Stra\xE1" "e \x84\x94\x81 \x82"), "STRA\xE1" "E \x8E\x99\x9A \x82");
  // Goes through every byte value, so a wrong entry anywhere in the table shows, not just among
  // the letters of the sample text.
  for (int c = 0; c < 256; ++c) {
    unsigned char u = Upper(static_cast<unsigned char>(c));
    bool changes = (c >= 'a' && c <= 'z') || c == 0x84 || c == 0x94 || c == 0x81;
    EXPECT_EQ(u != c, changes) << c;
  }
}

TEST(TextTest, RandomNamesUseTheirAlphabets) {
  for (int i = 0; i < 2000; ++i) {
    std::string n = UNIQUENAME();
    ASSERT_EQ(n.size(), 8u);
    // The letters end at Y because UNIQUENAME draws from 25 values, 0 to 24, added to 'A'.
    for (char c : n) ASSERT_TRUE(c >= 'A' && c <= 'Y') << n;
    std::string h = UNIQUEHex6();
    ASSERT_EQ(h.size(), 6u);
    // The digit 0 is missing from the set on purpose: UNIQUEHex6 draws from these fifteen
    // characters.
    ASSERT_EQ(h.find_first_not_of("123456789ABCDEF"), std::string::npos) << h;
  }
}

TEST(TextTest, RightAlignNeverCuts) {
  EXPECT_EQ(RightAlign("390", 6), "   390");
  // Seven characters in a width of six come back whole.
  EXPECT_EQ(RightAlign("1234567", 6), "1234567");
}

}  // namespace
}  // namespace nachspur
