#include "persondata/address.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/text.h"

namespace nachspur {
namespace {

using namespace std::string_literals;

TEST(MakePersonTest, SenderTexts) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view name;  // the 20 name bytes (checked for every case)
    TAdresse adr;           // checked when ok
  };
  // The numbers may be decimal or $hex, so "$10:$ff/$Ab.0" gives 16, 255, 171, 0. "-0" passes
  // because a minus sign is refused only before a nonzero value. The literal with \x84 is split
  // because the hex escape would otherwise swallow the following "de".
  const Case kCases[] = {
      {"Hans Meier@1:2/3.4", true, "HANS MEIER          ", {1, 2, 3, 4}},
      {"  hans   m\x84" "der @2:240/5.1", true, "HANS M\x8E" "DER          ", {2, 240, 5, 1}},
      {"Karl-Theodor Freiherr von B@1:2/3.4", true, "KARL-THEODOR FREIHER", {1, 2, 3, 4}},
      {"X@$10:$ff/$Ab.0", true, "X                   ", {16, 255, 171, 0}},
      {"X@+1:-0/0065535.$FFFF", true, "X                   ", {1, 0, 65535, 65535}},
      {"X@ 1:  2/ 3. 4", true, "X                   ", {1, 2, 3, 4}},  // leading blanks
      {"X@1:2/3.4 ", false, "X                   ", {}},              // trailing blank
      {"X@1 :2/3.4", false, "X                   ", {}},
      {"X@1:2/3.4 (x)", false, "X                   ", {}},
      {"X@1:2/3", false, "X                   ", {}},  // the point number is required
      {"X@1:2/3.", false, "X                   ", {}},
      {"X@1:2.3/4", false, "X                   ", {}},
      {"X@-1:2/3.4", false, "X                   ", {}},
      {"X@1:70000/3.4", false, "X                   ", {}},
      {"X@1:2/3.65536", false, "X                   ", {}},
      {"X@1:2/3.$10000", false, "X                   ", {}},
      {"X@1:2/3.99999999999999999999", false, "X                   ", {}},
      {"X@1:2/-$1.4", false, "X                   ", {}},
      {"X@1:2/$.4", false, "X                   ", {}},
      {"X@1:2/+.4", false, "X                   ", {}},
      {"X@1:2/$G.4", false, "X                   ", {}},
      {"X@1:2/0x10.4", false, "X                   ", {}},
      {"X@1:2/1e2.4", false, "X                   ", {}},
      {"1:2/3.4", false, "                    ", {}},    // no "@": no name
      {"@1:2/3.4", false, "                    ", {}},   // empty name
      {"   @1:2/3.4", false, "                    ", {}},
      {"A@B@1:2/3.4", false, "A                   ", {}},  // B@1 is not a number
      {"", false, "                    ", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    TPerson p;
    p.Status = 7;  // must be cleared
    EXPECT_EQ(MakePerson(c.text, p), c.ok);
    // The name is filled before any number is read, so it is checked for rejected texts too.
    EXPECT_EQ(NameText(p), c.name);
    EXPECT_EQ(p.Status, 0);
    EXPECT_EQ(p.Mailer, MNone);
    EXPECT_EQ(CodeText(p), std::string(11, '\0'));
    if (c.ok) {
      EXPECT_EQ(p.Adresse, c.adr);
    }
  }
}

// 7 and 8 are stored before "x" fails as the box number; the point is never read and keeps its
// cleared 0.
TEST(MakePersonTest, FieldsReadBeforeAFailureStay) {
  TPerson p;
  EXPECT_FALSE(MakePerson("Otto@7:8/x.1", p));
  EXPECT_EQ(p.Adresse, (TAdresse{7, 8, 0, 0}));
}

// The one-pass reading of a sender against TRIM and MakePerson: the crafted texts, then
// random ones made of the bytes that steer either of them.
TEST(ParseSenderTest, EqualsTrimThenMakePerson) {
  auto expect_same = [](const std::string& text) {
    SCOPED_TRACE(::testing::PrintToString(text));
    TPerson want, got;
    want.Status = got.Status = 9;
    const bool want_ok = MakePerson(Trimmed(text), want);
    EXPECT_EQ(ParseSender(text, got), want_ok);
    EXPECT_EQ(got, want);
    TPerson plain;
    plain.Status = 9;
    EXPECT_EQ(ParseSenderPlain(text, plain), want_ok);
    EXPECT_EQ(plain, want);
  };
  const std::string kCrafted[] = {
      "Hans Meier@1:2/3.4", "  hans   m\x84" "der @2:240/5.1", "X@$10:$ff/$Ab.0",
      "X@+1:-0/0065535.$FFFF", "X@ 1:  2/ 3. 4", "X@1:2/3.4 ", "X@1 :2/3.4", "X@1:2/3",
      "X@1:2/3.", "X@1:2.3/4", "X@-1:2/3.4", "X@1:70000/3.4", "X@1:2/3.$10000",
      "X@1:2/3.99999999999999999999", "X@1:2/$.4", "X@1:2/+.4", "X@1:2/$G.4", "1:2/3.4",
      "@1:2/3.4", "   @1:2/3.4", "A@B@1:2/3.4", "", "A \0 B@1:2/3.4"s,
      "\0A\0@1:2/3.\0"s, "A@1:2/3.4\0"s,
      "A \0@1:2/3.4"s, "A@1:2/3.4\0" "5"s,
      "Otto@7:8/x.1", "X@$:1/2.3", "X@1:2/3.$", "X@1:2/3.-", "X@1:2/3.@",
      "Karl-Theodor Freiherr von B@1:2/3.4", "X@65535:65536/1.2", "X@1:2/3.65535",
      "X@1:2/3.65536", "X@123456:1/2.3", "X@00001:2/3.4", "X@1:2/3.4x",
      // Near the edges of the one-pass form: six digits, a blank before or after a number,
      // blanks or NULs around the name and after the point, a name longer than the field.
      "X@000001:2/3.4", "X@1:000002/3.4", "X@1:2/3.000004", "X@1:2/3.00004", "X@99999:2/3.4",
      "X@1:2/3.4  ", "X@1:2/3.4\0 \0"s, "X @1:2/3.4", "X  @1:2/3.4", " X@1:2/3.4",
      "\0X@1:2/3.4"s, "X\0@1:2/3.4"s, "X Y@1:2/3.4", "X  Y@1:2/3.4", "X@1:2/ 3.4",
      "X@1:2/3. 4", "X@1:2/3.4 5", "X@:2/3.4", "X@1:/3.4", "X@1:2/.4", "X@1:2/3.4.5",
      "ABCDEFGHIJKLMNOPQRST @1:2/3.4", "ABCDEFGHIJKLMNOPQRSTU  V@1:2/3.4",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ\0@1:2/3.4"s, "x\xe4\xff\x81@1:2/3.4", " @1:2/3.4",
      "X@1:2/3.4@", "X@1@2:3/4.5", "X@1:2:3/4.5", "X@1:2/3/4.5", "X@+1:2/3.4"};
  for (const std::string& text : kCrafted) expect_same(text);

  std::mt19937 gen(6);
  const std::string kBytes = " \0@:/.$+-0159aAfFgG\x84x  \0"s;
  for (int round = 0; round < 200000; ++round) {
    std::string text(gen() % 24, ' ');
    for (char& c : text) c = kBytes[gen() % kBytes.size()];
    // Half of them keep the shape of a sender, so that the numbers get read at all.
    if (round % 2 == 0) {
      text += "@" + std::to_string(gen() % 70000) + ":" + std::string(1, kBytes[gen() % 12]) +
              std::to_string(gen() % 300) + "/" + std::to_string(gen() % 9) +
              std::string(gen() % 2, kBytes[gen() % kBytes.size()]) + "." +
              std::to_string(gen() % 99);
    }
    expect_same(text);
  }

  // Texts of the common form with one thing changed: names of any bytes, numbers of up to
  // seven digits, blanks and NULs at either end or doubled in the name, a separator swapped.
  const std::string kSeps = ":/.";
  for (int round = 0; round < 200000; ++round) {
    std::string text(gen() % 3, ' ');
    const std::size_t name_len = gen() % 26;
    for (std::size_t k = 0; k < name_len; ++k) {
      const unsigned r = gen() % 8;
      text += r == 0 ? ' ' : r == 1 ? "ABC abc\x84\x94"[gen() % 10] : static_cast<char>(gen());
    }
    text += gen() % 2 == 0 ? "" : gen() % 2 == 0 ? " " : "\0"s;
    text += '@';
    for (int f = 0; f < 4; ++f) {
      const int digits = 1 + static_cast<int>(gen() % 7);
      for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + gen() % 10);
      if (f < 3) text += kSeps[gen() % 40 == 0 ? gen() % 3 : f];
    }
    if (gen() % 4 == 0) text += std::string(gen() % 3, gen() % 2 == 0 ? ' ' : '\0');
    if (gen() % 16 == 0) text[gen() % text.size()] = kBytes[gen() % kBytes.size()];
    expect_same(text);
  }
}

TEST(StringArrayTest, TrimsCutsFillsAndUpperCases) {
  // The twelfth byte is a guard: with i = 10 only eleven bytes may be written, so its '#' must
  // survive both calls.
  char a[12];
  std::fill(std::begin(a), std::end(a), '#');
  StringArray("  ab  c\x94 ", a, 10);
  EXPECT_EQ(std::string(a, 12), "AB C\x99      #");  // exactly i + 1 bytes written
  StringArray("abcdefghijklmnop", a, 10);
  EXPECT_EQ(std::string(a, 12), "ABCDEFGHIJK#");
}

TEST(AdrStringTest, TextForm) {
  EXPECT_EQ(AdrString({1, 2, 3, 4}), "1:2/3.4");
  EXPECT_EQ(AdrString({2, 1, 0, 0}), "2:1/0.0");
  // The full text would have 23 characters; the cut at 20 leaves "65" of the point number.
  EXPECT_EQ(AdrString({65535, 65535, 65535, 65535}), "65535:65535/65535.65");
}

TEST(AdrStringTest, AddressesEqualOnlyInAllFourWords) {
  EXPECT_TRUE(AdresseGleich({1, 2, 3, 4}, {1, 2, 3, 4}));
  EXPECT_FALSE(AdresseGleich({1, 2, 3, 4}, {1, 2, 3, 5}));
  // The same numbers with net and zone swapped are a different address.
  EXPECT_FALSE(AdresseGleich({1, 2, 3, 4}, {2, 1, 3, 4}));
}

}  // namespace
}  // namespace nachspur
