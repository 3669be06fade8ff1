#include "base/text.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    std::string s = c.in;
    TRIM(s);
    EXPECT_EQ(s, c.want) << "input of " << c.in.size() << " bytes";
  }
}

// TRIM by its definition: outer blanks and NULs go, then the first character of a pair is
// deleted, one at a time, until no pair of blanks is left, then no pair of NULs, then no
// NUL before a blank.
std::string TrimByDefinition(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.erase(0, 1);
  for (const std::string& pair : {"  "s, "\0\0"s, "\0 "s}) {
    for (std::size_t at; (at = s.find(pair)) != std::string::npos;) s.erase(at, 1);
  }
  return s;
}

// Every text of up to 8 characters over blank, NUL and one letter, and random longer ones
// where pairs are rare and may sit anywhere: TRIM equals its definition, and TrimView equals
// TRIM, viewing its source whenever TRIM copied nothing.
TEST(TextTest, TrimAndTrimViewEqualTheDefinition) {
  const char kChars[] = {' ', '\0', 'a'};
  std::vector<std::string> inputs;
  for (std::size_t len = 0; len <= 8; ++len) {
    std::size_t count = 1;
    for (std::size_t k = 0; k < len; ++k) count *= 3;
    for (std::size_t code = 0; code < count; ++code) {
      std::string in;
      for (std::size_t c = code, k = 0; k < len; ++k, c /= 3) in += kChars[c % 3];
      inputs.push_back(in);
    }
  }
  std::mt19937 rng(1997);
  for (int round = 0; round < 20000; ++round) {
    std::string in(9 + rng() % 40, 'a');
    for (std::size_t k = rng() % 6; k > 0; --k) in[rng() % in.size()] = kChars[rng() % 2];
    inputs.push_back(in);
  }
  // Header-line lengths, with blanks and NULs sparse or dense, in runs or alone.
  for (int round = 0; round < 5000; ++round) {
    std::string in(rng() % 300, 'a');
    const std::size_t specials = round % 2 ? rng() % 8 : in.size();
    for (std::size_t k = 0; k < specials && !in.empty(); ++k) {
      in[rng() % in.size()] = kChars[rng() % 3];
    }
    inputs.push_back(in);
  }
  std::string scratch = "old";
  int mismatches = 0;
  for (const std::string& in : inputs) {
    const std::string want = TrimByDefinition(in);
    std::string trimmed = in;
    TRIM(trimmed);
    const std::string_view view = TrimView(in, scratch);
    const bool in_source = view.data() >= in.data() && view.data() <= in.data() + in.size();
    const std::size_t b = in.find_first_not_of(" \0"s);
    const std::string stripped =
        b == std::string::npos ? "" : in.substr(b, in.find_last_not_of(" \0"s) - b + 1);
    const bool copied = want != stripped;
    if ((trimmed != want || view != want || in_source == copied) && ++mismatches <= 10) {
      ADD_FAILURE() << "input " << testing::PrintToString(in);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(TextTest, UpCasesMapsUmlautsOnly) {
  // "Straße äöü é" in CP437 gives "STRAßE ÄÖÜ é".
  EXPECT_EQ(UpCases("Stra\xE1" "e \x84\x94\x81 \x82"), "STRA\xE1" "E \x8E\x99\x9A \x82");
  for (int c = 0; c < 256; ++c) {
    unsigned char u = Upper(static_cast<unsigned char>(c));
    bool changes = (c >= 'a' && c <= 'z') || c == 0x84 || c == 0x94 || c == 0x81;
    EXPECT_EQ(u != c, changes) << c;
  }
  // Whole texts, also those read sixteen bytes at a time, equal the bytes' own upper case:
  // every byte value at every place, plain ASCII runs and runs with umlauts among them.
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string in(rng() % 80, 'x');
    for (char& ch : in) ch = static_cast<char>(round % 3 ? 0x20 + rng() % 0x60 : rng() % 256);
    std::string want = in;
    for (char& ch : want) ch = static_cast<char>(Upper(static_cast<unsigned char>(ch)));
    ASSERT_EQ(UpCases(in), want) << testing::PrintToString(in);
  }
}

// TrimUpperInto, with the widest vectors and with sixteen characters at a time, against its
// twin, TrimView followed by UpperInto: every byte value at every place of texts of every
// length up to 300, read from every alignment, among blanks in runs and alone; a NUL inside
// the stripped text, and only there, gives kInnerNul. Each output holds sixteen sentinel
// bytes behind the room the caller leaves, which must stay.
TEST(TextTest, TrimUpperIntoEqualsTrimViewThenUpperInto) {
  std::mt19937 rng(28);
  std::string storage(300 + 32, 'x'), scratch;
  std::vector<char> out;
  int mismatches = 0;
  const auto check = [&](std::size_t align, std::size_t len) {
    const std::string_view in(storage.data() + align, len);
    const std::string_view trimmed = TrimView(in, scratch);
    std::string want(trimmed.size(), '?');
    UpperInto(trimmed, want.data());
    for (const auto trim_upper : {&TrimUpperInto, &text_detail::TrimUpperInto16}) {
      out.assign(len + 32, '\x7F');
      const std::size_t got = trim_upper(in, out.data());
      const std::string_view stripped = StripView(in);
      const bool inner_nul = stripped.find('\0') != std::string_view::npos;
      const bool fill_kept = std::all_of(out.begin() + static_cast<std::ptrdiff_t>(len + 16),
                                         out.end(), [](char c) { return c == '\x7F'; });
      const bool same =
          inner_nul ? got == kInnerNul
                    : got == want.size() && std::string_view(out.data(), got) == want &&
                          !HasPairToCollapse(want);
      if ((!same || !fill_kept) && ++mismatches <= 10) {
        ADD_FAILURE() << (trim_upper == &TrimUpperInto ? "" : "16 at a time, ") << "align "
                      << align << " input " << testing::PrintToString(std::string(in));
      }
    }
  };
  for (int value = 0; value < 256; ++value) {
    for (std::size_t len = 1; len <= 300; len += (len < 40 ? 1 : 7)) {
      for (std::size_t align = 0; align < 16; align += 5) {
        // `value` at one random place among letters, digits and blanks (runs of them too).
        for (std::size_t k = 0; k < len; ++k) {
          const unsigned r = rng() % 8;
          storage[align + k] = r < 3 ? ' ' : r < 5 ? static_cast<char>('a' + rng() % 26)
                                               : static_cast<char>(0x20 + rng() % 0x60);
        }
        storage[align + rng() % len] = static_cast<char>(value);
        check(align, len);
      }
    }
  }
  // Every length from 0 to 300 and every alignment of 0 to 31, random bytes over the whole
  // range with blanks in runs of any length, and NULs rare or absent.
  for (int round = 0; round < 20000; ++round) {
    const std::size_t len = round % 301, align = rng() % 32;
    storage.resize(std::max(storage.size(), align + len));
    for (std::size_t k = 0; k < len;) {
      const unsigned r = rng() % 10;
      const std::size_t run = r < 3 ? 1 + rng() % (r == 0 ? 40 : 3) : 1;
      for (std::size_t j = 0; j < run && k < len; ++j, ++k) {
        storage[align + k] = r < 3 ? ' ' : static_cast<char>(1 + rng() % 255);
      }
    }
    if (round % 5 == 0 && len > 0) storage[align + rng() % len] = '\0';
    check(align, len);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(TextTest, RandomNamesUseTheirAlphabets) {
  RandomSource random(7);
  for (int i = 0; i < 2000; ++i) {
    std::string n = UNIQUENAME(random);
    ASSERT_EQ(n.size(), 8u);
    for (char c : n) ASSERT_TRUE(c >= 'A' && c <= 'Y') << n;
    std::string h = UNIQUEHex6(random);
    ASSERT_EQ(h.size(), 6u);
    ASSERT_EQ(h.find_first_not_of("123456789ABCDEF"), std::string::npos) << h;
  }
}

TEST(TextTest, RightAlignNeverCuts) {
  EXPECT_EQ(RightAlign("390", 6), "   390");
  EXPECT_EQ(RightAlign("1234567", 6), "1234567");
}

}  // namespace
}  // namespace nachspur
