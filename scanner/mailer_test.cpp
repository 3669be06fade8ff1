#include "scanner/mailer.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace nachspur {
namespace {

using std::string_literals::operator""s;

std::string Code(const TPerson& p) { return std::string(CodeText(p)); }

std::string Padded(std::string code) {
  code.resize(kCodeLen, '\0');
  return code;
}

TEST(IsMailerTest, RecognitionTable) {
  struct Case {
    std::string line;
    std::uint8_t mailer;  // MNone with code "" means: a fresh sender stays as it was
    std::string code;
  };
  const Case kCases[] = {
      {"MAILER: XP 3.20 R/AB12-34", MXP, "AB12"},
      {"MAILER: XP 3.20 R/A1/B2", MXP, "A1"},
      {"MAILER: XP 3.20 R/1234567", MNone, ""},  // 7 characters
      {"MAILER: XP 3.20 R/", MXP, ""},           // empty code accepted
      {"MAILER: XP R/1", MNone, ""},             // the star needs a character of its own
      {"MAILER: fips/32 vx.y[abcde]", MFIPS32, "ABCDE"},
      {"MAILER: FIPS/32 V1.0[UNREG]", MNone, ""},
      {"MAILER: FIPS/32 V1.0[ABCD]", MNone, ""},
      {"MAILER: FIPS/32 V1.0[ABCDEFGHIJ]", MFIPS32, "ABCDEFGHIJ"},
      {"MAILER: FIPS/32 V1.0[ABCDEFGHIJK]", MNone, ""},
      {"MAILER: TERMAIL 4/PRO 0123456789", MTerMail, "0123456789"},
      {"MAILER: TERMAIL 4/PRO 012345678", MNone, ""},
      {"MAILER: O/T+ 1.2 AB CD", MNone, ""},  // blank inside the code
      {"MAILER: O/T+ 1.2 ABC", MOT, "ABC"},
      {"MAILER: O/T+ 1.2 AB", MNone, ""},
      {"MAILER: MM V1.0 #1234", MMM, "1234"},
      {"MAILER: MM V1.0 #12345", MNone, ""},
      {"MAILER: SQED/32 1.0/R12345", MSQED32, "12345"},
      {"MAILER: SQED/32 1.0/R1234", MNone, ""},
      {"MAILER: GED2 1.2.3 ABC XML", MGEDx, "ABC XML"},
      {"MAILER: GED2 1.2.3 ABCD XML", MNone, ""},  // 8 characters
      {"MAILER:    ged3 1.2.3 x ml  ", MGEDx, "X ML"},
      {"MAILER: Unknown Mailer 1.0", MNone, ""},
      {"MAILER:", MNone, ""},
      // Lines longer than the memo keeps, with blank runs across the vector steps, lower
      // case and umlauts, and NULs, whose steps can leave a blank pair inside the code.
      {"MAILER: termail 4/pro" + std::string(40, ' ') + "01234\x84" "6789" + std::string(30, ' '),
       MTerMail, "01234\x8E" "6789"},
      {"MAILER:  fips/32  v1.0" + std::string(50, ' ') + "[ab  cd   ef]", MFIPS32, "AB CD EF"},
      {"MAILER: TERMAIL 4/PRO 01234 \0 5678"s + std::string(60, ' '), MTerMail, "01234 5678"},
      {"MAILER: TERMAIL 4/PRO 01234 \0\0 5678"s + std::string(60, ' '), MTerMail, "01234 5678"},
      {"MAILER: TERMAIL 4/PRO 0123 \0 5678"s + std::string(60, ' '), MNone, ""},  // 9 left
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    TPerson p;
    IsMailer(c.line, p);
    EXPECT_EQ(p.Mailer, c.mailer);
    EXPECT_EQ(Code(p), Padded(c.code));
  }
}

TEST(IsMailerTest, LaterLinesOverwriteOnlyWhatTheyRecognise) {
  TPerson p;
  IsMailer("MAILER: FIPS/32 V1.0[ABCDEFG]", p);
  IsMailer("MAILER: MM V1.0 #WXYZ", p);  // shorter code: the tail of the longer one stays
  EXPECT_EQ(p.Mailer, MMM);
  EXPECT_EQ(Code(p), Padded("WXYZEFG"));

  IsMailer("MAILER: FIPS/32 V1.0[UNREG]", p);  // matches, code refused: nothing changes
  EXPECT_EQ(p.Mailer, MMM);
  EXPECT_EQ(Code(p), Padded("WXYZEFG"));

  IsMailer("MAILER: something else", p);  // no pattern: MNone, code bytes kept
  EXPECT_EQ(p.Mailer, MNone);
  EXPECT_EQ(Code(p), Padded("WXYZEFG"));
}

// An accepted code of any length from none to ten overwrites as many bytes of the code the
// sender had and keeps the others, through the memo as without it.
TEST(IsMailerTest, AcceptedCodeOverwritesItsOwnLengthOnly) {
  const std::string kHad = "abcdefghijk";
  MailerMemo memo;
  for (std::size_t n = 0; n <= 10; ++n) {
    const std::string code = std::string("0123456789").substr(0, n);
    const std::string line =
        n <= 6 ? "MAILER: XP 3.20 R/" + code : "MAILER: FIPS/32 V1.0[" + code + "]";
    SCOPED_TRACE(line);
    for (int round = 0; round < 3; ++round) {  // evaluated, then found in the memo
      TPerson p;
      std::copy(kHad.begin(), kHad.end(), p.MailerC.begin());
      if (round == 0) {
        IsMailer(line, p);
      } else {
        memo.IsMailer(line, p);
      }
      EXPECT_EQ(p.Mailer, n <= 6 ? MXP : MFIPS32);
      EXPECT_EQ(Code(p), code + kHad.substr(n));
    }
  }
}

// MUSTER patterns come after the built-in rows, in their order, and borrow the steps and the
// test of their program's row; a remove step whose text is missing rejects the code. The
// sender starts with a program and a code, so that a rejected code (nothing changes) and an
// unmatched line (MNone, code kept) differ.
TEST(IsMailerTest, MusterPatternsAfterTheBuiltInRows) {
  const std::vector<TMusterList> kMuster = {
      {MXP, "PUNKTSOFTWARE * R/*"},
      {MNone, ""},  // left unused by a faulty statement
      {MXP, "PS2 * R/*"},
      {MMM, "XP *"},  // every such line is decided by row 1 first
      {MMM, "MM*"},        // without the row's "#"
      {MMM, "PUNKTSOFTWARE *#*"},
      {MSQED32, "*/R*"},
  };
  struct Case {
    std::string line;
    std::uint8_t mailer;
    std::string code;  // what MailerC holds after the line
  };
  const std::string kOld = "OLDCODE";
  const Case kCases[] = {
      {"MAILER: Punktsoftware v3.12d R/C435", MXP, "C435ODE"},
      {"MAILER: Punktsoftware v3.12d.kh10 R/C435", MXP, "C435ODE"},
      {"MAILER: punktsoftware v3.12d r/c435-17/x", MXP, "C435ODE"},  // keep steps as in row 1
      {"MAILER: Punktsoftware v3.2 beta", MNone, kOld},               // unregistered: no pattern
      {"MAILER: PS2 v3.31.007 Beta W32 R/A1234", MXP, "A1234DE"},
      {"MAILER: XP v3.2 beta R/A1234 / Fido-Gate", MXP, "A1234DE"},  // row 1 itself
      {"MAILER: XP 3.1 R/123456789", MGEDx, kOld},  // row 1 rejects; no MUSTER line is tried
      {"MAILER: XP 3.1 R/1234567 #1234", MGEDx, kOld},  // though XP * would take 1234
      {"MAILER: MM V2", MGEDx, kOld},              // MM* matches, but there is no "#"
      {"MAILER: MM V1.0 #1234", MMM, "1234ODE"},   // row 7 itself
      {"MAILER: MMX #1234", MMM, "1234ODE"},
      {"MAILER: MMX #12345", MGEDx, kOld},         // row 7's test: exactly four characters
      // The first matching MUSTER pattern decides even where it rejects the code ...
      {"MAILER: Punktsoftware v3 R/ABCDEFGH #1234", MGEDx, kOld},
      // ... and a later one is tried only where the earlier ones do not match.
      {"MAILER: Punktsoftware v3 #1234", MMM, "1234ODE"},
      {"MAILER: Other 1.0/R12345", MSQED32, "12345DE"},
      {"MAILER: Other 1.0/Q12345", MNone, kOld},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    TPerson plain;
    plain.Mailer = MGEDx;
    kOld.copy(plain.MailerC.data(), kOld.size());
    TPerson kept = plain;
    IsMailer(c.line, plain, kMuster);
    EXPECT_EQ(plain.Mailer, c.mailer);
    EXPECT_EQ(Code(plain), Padded(c.code));
    MailerMemo memo(kMuster);
    memo.IsMailer(c.line, kept);
    EXPECT_EQ(kept, plain);
  }
}

TEST(IsMailerTest, FirstMatchingPatternDecidesEvenWhenItRefuses) {
  // Matches the XP pattern (code too long) and would also match nothing later; the
  // sender keeps what it had.
  TPerson p;
  p.Mailer = MTerMail;
  IsMailer("MAILER: XP 1 R/ABCDEFGH", p);
  EXPECT_EQ(p.Mailer, MTerMail);
  EXPECT_EQ(Code(p), Padded(""));
}

// Lines are looked up by their text: repeated lines, lines that differ in one byte or in
// length, lines too long to be kept, lines that do not begin with the header, and more
// different lines than are kept, all act as a fresh evaluation does, on senders that
// already hold a program and a code, with and without MUSTER patterns.
TEST(IsMailerTest, KeptEffectsEqualFreshOnes) {
  const std::string kLines[] = {
      "MAILER: XP 3.20 R/AB12-34", "MAILER: XP 3.20 R/AB12-35", "MAILER: XP 3.20 R/AB12-3",
      "MAILER: XP 3.20 R/1234567", "MAILER: FIPS/32 V1.0[UNREG]", "MAILER: MM V1.0 #WXYZ",
      "MAILER: mm v1.0 #wxyz", "MAILER: Unknown", "MAILER:", std::string("MAILER: MM V1.0 #\0\0\0A", 21),
      "MAILER: TERMAIL 4/PRO 0123456789", "MAILER: GED2 1.2.3 ABC XML",
      "X-MAILER: MM V1.0 #WXYZ", "MM V1.0 #WXYZ",  // the header elsewhere, or not at all
      "MAILER: Punktsoftware v3.12d R/C435", "MAILER: PS2 v3.31.007 Beta W32 R/A12",
      "MAILER: MM V2"};
  const std::vector<TMusterList> kMuster = {
      {MXP, "PUNKTSOFTWARE * R/*"}, {MOT, "PS2 *.* *"}, {MMM, "MM*"}, {MTerMail, "*1"}};
  MailerMemo plain_memo, muster_memo(kMuster);
  MailerMemo warming(kMuster, 3000);  // keeps lines only after its first 3000
  std::mt19937 rng(99);
  for (int n = 0; n < 100000; ++n) {
    std::string line = kLines[rng() % std::size(kLines)];
    if (n % 3 == 0) line += std::to_string(rng() % 40000);  // many lines seen once or twice
    if (n % 7 == 1) line += std::string(60 + rng() % 60, n % 2 ? ' ' : 'Z');  // long ones
    TPerson kept, fresh;
    kept.Mailer = fresh.Mailer = static_cast<std::uint8_t>(rng() % 8);
    for (std::size_t k = 0; k < kCodeLen; ++k) {
      kept.MailerC[k] = fresh.MailerC[k] = static_cast<char>('a' + rng() % 26);
    }
    const bool with_muster = n % 2 == 0;
    TPerson late = kept;
    (with_muster ? muster_memo : plain_memo).IsMailer(line, kept);
    IsMailer(line, fresh, with_muster ? kMuster : std::vector<TMusterList>{});
    ASSERT_EQ(kept.Mailer, fresh.Mailer) << line;
    ASSERT_EQ(Code(kept), Code(fresh)) << line;
    if (with_muster) {
      warming.IsMailer(line, late);
      ASSERT_EQ(late.Mailer, fresh.Mailer) << line;
      ASSERT_EQ(Code(late), Code(fresh)) << line;
    }
  }
}

// A memo finds a line's first matching MUSTER pattern without trying every pattern on every
// line; random patterns and lines over a few characters (patterns beginning with a wildcard
// or a plain character, without wildcards, longer or shorter than the line, the empty line)
// must find the same as the walk over every pattern, in the file's order.
TEST(IsMailerTest, MemoFindsTheFirstMatchingMusterPattern) {
  std::mt19937 rng(5);
  const auto text = [&](const char* alphabet, std::size_t max) {
    std::string s;
    for (std::size_t n = rng() % (max + 1); n > 0; --n) s += alphabet[rng() % std::strlen(alphabet)];
    return s;
  };
  int matched = 0, accepted = 0;
  for (int list = 0; list < 300; ++list) {
    std::vector<TMusterList> muster;
    for (int k = 1 + static_cast<int>(rng() % 8); k > 0; --k) {
      muster.push_back({static_cast<std::uint8_t>(rng() % 8), text("AB#/R *?", 8)});
    }
    MailerMemo memo(muster);
    for (int n = 0; n < 300; ++n) {
      const std::string line = "MAILER: " + text("AB#/R 12", 14);
      TPerson kept, fresh;
      kept.Mailer = fresh.Mailer = MGED386;  // kept where a pattern matches and rejects
      memo.IsMailer(line, kept);
      IsMailer(line, fresh, muster);
      ASSERT_EQ(kept, fresh) << line << " with " << testing::PrintToString(muster.size());
      matched += fresh.Mailer != MNone;
      accepted += fresh.Mailer != MNone && fresh.Mailer != MGED386;
    }
  }
  EXPECT_GT(matched, 5000);
  EXPECT_GT(accepted, 200);
}

}  // namespace
}  // namespace nachspur
