#include "persondata/address.h"

#include <gtest/gtest.h>

namespace nachspur {
namespace {

TEST(MakePersonTest, SenderTexts) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view name;  // the 20 name bytes (checked for every case)
    TAdresse adr;           // checked when ok
  };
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
    EXPECT_EQ(NameText(p), c.name);
    EXPECT_EQ(p.Status, 0);
    EXPECT_EQ(p.Mailer, MNone);
    EXPECT_EQ(CodeText(p), std::string(11, '\0'));
    if (c.ok) {
      EXPECT_EQ(p.Adresse, c.adr);
    }
  }
}

TEST(MakePersonTest, FieldsReadBeforeAFailureStay) {
  TPerson p;
  EXPECT_FALSE(MakePerson("Otto@7:8/x.1", p));
  EXPECT_EQ(p.Adresse, (TAdresse{7, 8, 0, 0}));
}

TEST(StringArrayTest, TrimsCutsFillsAndUpperCases) {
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
  EXPECT_EQ(AdrString({65535, 65535, 65535, 65535}), "65535:65535/65535.65");
}

TEST(AdrStringTest, AddressesEqualOnlyInAllFourWords) {
  EXPECT_TRUE(AdresseGleich({1, 2, 3, 4}, {1, 2, 3, 4}));
  EXPECT_FALSE(AdresseGleich({1, 2, 3, 4}, {1, 2, 3, 5}));
  EXPECT_FALSE(AdresseGleich({1, 2, 3, 4}, {2, 1, 3, 4}));
}

}  // namespace
}  // namespace nachspur
