#include "base/wildcard.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/wildcard_reference.h"

namespace nachspur {
namespace {

// WildString, with the widest vectors and with sixteen places at a time, and the pattern
// split beforehand all give the definition's answer.
bool AgreeWithDefinition(const std::string& w, const std::string& n) {
  const bool want = RecursiveWildString(w, n);
  return WildString(w, n) == want && wildcard_detail::WildString16(w, n) == want &&
         WildPattern(w).Matches(n) == want;
}

TEST(WildStringTest, Patterns) {
  struct Case {
    std::string wild, norm;
    bool match;
  };
  const Case kCases[] = {
      {"", "", false},  // an empty pattern matches nothing
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"**", "", true},
      {"a*c", "abc", true},
      {"a*c", "abbc", true},
      {"a*c", "ac", false},  // a star inside takes at least one character
      {"*ML*", "XML", true},
      {"*ML*", "XMLZ", true},
      {"*ML*", "ML", false},
      {"a*", "a", true},  // at the end it may take none
      {"a**", "a", true},
      {"a**", "ab", true},
      {"a**", "abc", true},
      {"a*?", "abc", true},
      {"a*?", "ab", false},
      {"?", "", false},
      {"a?", "ab", true},
      {"a?", "a", false},
      {"ab", "AB", false},
      {"ab", "abc", false},
      {"abc", "ab", false},
      {"[a]", "[a]", true},  // brackets are ordinary characters
      {"XP * R/*", "XP 3.1 R/12345", true},
      {"XP * R/*", "XP 3.1 R/", true},
      {"XP * R/*", "XP R/1", false},
      {"GED? *.*.* *ML*", "GED2 1.2.3 XMLZ", true},
      {"GED? *.*.* *ML*", "GED2 1.2.3 ML", false},
      {"FIPS/32 V*.*[*]", "FIPS/32 V1.0[12345]", true},
      {"FIPS/32 V*.*[*]", "FIPS/32 V1.0[]", false},
      {"MM V*.* #*", "MM V1.0 #1234", true},
      {"\x81?\xE1", std::string("\x81\0\xE1", 3), true},  // bytes, also NUL and the upper half
      {"\x81", "\x9A", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.wild + " ~ " + c.norm);
    EXPECT_EQ(WildString(c.wild, c.norm), c.match);
    EXPECT_EQ(WildPattern(c.wild).Matches(c.norm), c.match);
    EXPECT_EQ(RecursiveWildString(c.wild, c.norm), c.match);  // the table checks the oracle too
  }
}

// Every pattern over {a, \xE1, *, ?} and every text over {a, \xE1} up to six characters.
TEST(WildStringTest, EqualsTheDefinitionOnAllSmallCases) {
  auto all = [](const std::string& alphabet, std::size_t max_len) {
    std::vector<std::string> out{""};
    for (std::size_t begin = 0, len = 1; len <= max_len; ++len) {
      std::size_t end = out.size();
      for (std::size_t i = begin; i < end; ++i) {
        for (char c : alphabet) out.push_back(out[i] + c);
      }
      begin = end;
    }
    return out;
  };
  const std::vector<std::string> patterns = all("a\xE1*?", 6);
  const std::vector<std::string> texts = all("a\xE1", 6);
  int mismatches = 0;
  for (const std::string& w : patterns) {
    for (const std::string& n : texts) {
      if (!AgreeWithDefinition(w, n) && ++mismatches <= 10) {
        ADD_FAILURE() << "pattern \"" << w << "\" text \"" << n << "\"";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A text that the pattern was made to match, sometimes with one character changed.
std::string TextFor(const std::string& w, std::mt19937& rng, const std::string& alphabet) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> star_len(0, 3);
  std::string n;
  for (char c : w) {
    if (c == '?') {
      n += alphabet[pick(rng)];
    } else if (c == '*') {
      for (int k = star_len(rng); k >= 0; --k) n += alphabet[pick(rng)];
    } else {
      n += c;
    }
  }
  if (!n.empty() && rng() % 2) n[rng() % n.size()] = alphabet[pick(rng)];
  return n;
}

// Random longer cases, including patterns past 64 and 255 characters. Stars are kept few so
// the definition stays fast enough to serve as the oracle.
TEST(WildStringTest, EqualsTheDefinitionOnRandomCases) {
  std::mt19937 rng(20240601);
  const std::string text_chars = "ab.";
  int mismatches = 0;
  for (int round = 0; round < 60000; ++round) {
    const std::size_t len = round % 20 == 0 ? 40 + rng() % 260 : rng() % 16;
    const int star_percent = len > 16 ? 2 : 25;
    std::string w;
    for (std::size_t i = 0; i < len; ++i) {
      int r = static_cast<int>(rng() % 100);
      w += r < star_percent ? '*' : r < star_percent + 20 ? '?' : text_chars[rng() % 3];
    }
    std::string n;
    if (rng() % 3 == 0) {
      for (std::size_t i = rng() % 20; i > 0; --i) n += text_chars[rng() % 3];
    } else {
      n = TextFor(w, rng, text_chars);
    }
    if (!AgreeWithDefinition(w, n) && ++mismatches <= 10) {
      ADD_FAILURE() << "pattern \"" << w << "\" text \"" << n << "\"";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Pieces of two to nine characters, '?' among them and at their ends, looked for in texts of
// up to 300 characters over two letters, where nearly every place holds a piece's first and
// last character: the sixteen-place search (and the places it leaves to the byte loop at the
// text's end) against the definition, which two or three stars keep fast.
TEST(WildStringTest, PiecesInLongTextsEqualTheDefinition) {
  std::mt19937 rng(4711);
  const auto random_text = [&rng](const char* chars, std::size_t len) {
    std::string s(len, ' ');
    for (char& c : s) c = chars[rng() % 3];
    return s;
  };
  int mismatches = 0;
  for (int round = 0; round < 6000; ++round) {
    const std::string piece = random_text("ab?", 2 + rng() % 8);
    std::string text = random_text("aab", rng() % 301);
    if (rng() % 2 && text.size() > piece.size()) {  // the piece near the end, or at it
      const std::size_t room = text.size() - piece.size();
      const std::size_t at = room - rng() % std::min<std::size_t>(20, room);
      for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] != '?') text[at + i] = piece[i];
      }
    }
    const std::string w = round % 3 == 0 ? "*" + piece + "*"
                          : round % 3 == 1 ? "?*" + piece + "*b"
                                           : "*" + piece;
    if (!AgreeWithDefinition(w, text) && ++mismatches <= 10) {
      ADD_FAILURE() << "pattern \"" << w << "\" text \"" << text << "\"";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The case that makes the definition backtrack without end: many stars against a long run of
// dots and blanks. The answers are known without running the definition.
TEST(WildStringTest, CraftedTextsAgainstManyStars) {
  std::string run = "GED? ";
  while (run.size() < 255) run += run.size() % 2 ? "." : " ";
  EXPECT_FALSE(WildString("GED? *.*.* *ML*", run));
  EXPECT_TRUE(WildString("GED? *.*.* *ML*", run.substr(0, 250) + "XML"));
  EXPECT_TRUE(WildString("GED? *.*.* *ML*", run.substr(0, 250) + "ML"));
  EXPECT_FALSE(WildString("GED? *.*.* *ML*", "GED" + run.substr(4)));  // no blank after the ?
  EXPECT_TRUE(WildString("*.*.*.*.*.*.*.*.*.*.*", std::string(255, '.')));
  EXPECT_FALSE(WildString("*.*.*.*.*.*.*.*.*.*.*x", std::string(255, '.')));
  EXPECT_TRUE(WildString("*a", std::string(100000, 'b') + "a"));  // any length
}

}  // namespace
}  // namespace nachspur
