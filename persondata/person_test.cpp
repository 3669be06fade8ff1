#include "persondata/person.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testkit/records.h"

namespace nachspur {
namespace {

// 41 bytes from a text, where the text uses \0 for zero bytes.
PersonBytes Bytes(std::string_view s) {
  PersonBytes b{};
  // A miscounted literal is reported here instead of passing for a codec error.
  EXPECT_EQ(s.size(), b.size());
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}

using testkit::Person;

TEST(PersonCodecTest, FieldsSitAtTheirOffsetsLittleEndian) {
  using namespace std::string_view_literals;
  // The net and zone words have unequal halves, so swapped bytes show: 0x0102 must become 02 01.
  // Status 0x81 has its top bit set beside bit 0 and must come through whole.
  TPerson p = Person("HANS M\x9A" "LLER         ", {0x0102, 0xF00D, 65535, 7}, MFIPS32,
                     "12345\0\0\0\0\0\0"sv, 0x81);
  PersonBytes expected = Bytes(
      "\x02\x01\x0D\xF0\xFF\xFF\x07\x00"  // net zone box point, low byte first
      "HANS M\x9A" "LLER         "          // Name at 8
      "\x04"                                // Mailer at 28
      "12345\0\0\0\0\0\0"                   // MailerC at 29
      "\x81"sv);                            // Status at 40
  EXPECT_EQ(EncodePerson(p), expected);
  EXPECT_EQ(DecodePerson(expected.data()), p);
}

TEST(PersonCodecTest, DecodeKeepsEveryByteOfADamagedRecord) {
  PersonBytes b;
  // The bytes run from 0xC0 to 0xE8 and all differ, so a lost or exchanged one shows; the Mailer
  // byte becomes 0xDC, far outside the enumeration.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(0xC0 + i);
  EXPECT_EQ(EncodePerson(DecodePerson(b.data())), b);
}

TEST(PersonCodecTest, VersionRecordBytes) {
  using namespace std::string_view_literals;
  EXPECT_EQ(EncodePerson(DBVersionstext()),
            Bytes("\x02\x00\x01\x00\x00\x00\x00\x00"
                  "VERSIONSVERWALTUNG  "
                  "\0" "\0\0\0\0\0\0\0\0\0\0\0" "\0"sv));
}

TEST(PersonTest, MailerTexts) {
  const std::string_view kTexts[] = {"-",       "XP",   "GED2/3", "TerMail", "FIPS/32",
                                     "SQED/32", "O/T+", "MM",     "GED386"};
  for (int m = 0; m <= 8; ++m) EXPECT_EQ(MailerText(static_cast<std::uint8_t>(m)), kTexts[m]);
  // 9 is the first value past the table and 255 the largest a byte holds.
  EXPECT_EQ(MailerText(9), "?");
  EXPECT_EQ(MailerText(255), "?");
}

TEST(PersonTest, VersionTestLooksAtNameAndAddressOnly) {
  using namespace std::string_view_literals;
  struct Case { std::string_view what; TPerson record; bool current; };
  const Case kCases[] = {
      {"the version record", DBVersionstext(), true},
      {"mailer, code and status are not examined",
       Person("VERSIONSVERWALTUNG  ", {2, 1, 0, 0}, MMM, "XYZ", 1), true},
      {"previous layout 2.0.0.0", Person("VERSIONSVERWALTUNG  ", {2, 0, 0, 0}, 0, "", 0), false},
      {"name in lower case", Person("versionsverwaltung  ", {2, 1, 0, 0}, 0, "", 0), false},
      {"trailing zero bytes for blanks",
       Person("VERSIONSVERWALTUNG\0\0"sv, {2, 1, 0, 0}, 0, "", 0), false},
      {"point differs", Person("VERSIONSVERWALTUNG  ", {2, 1, 0, 1}, 0, "", 0), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsCurrentVersionRecord(c.record), c.current);
  }
}

TEST(PersonTest, FieldsCompareOverTheirFullWidth) {
  using namespace std::string_view_literals;
  // The names differ in one byte, a blank against a NUL, and the codes in their fill, NUL against
  // blank; a comparison that ignored the fill would call them equal.
  TPerson a = Person("MEIER               ", {}, 0, "AB12\0\0\0\0\0\0\0"sv, 0);
  TPerson b = Person("MEIER\0              "sv, {}, 0, "AB12       ", 0);
  EXPECT_NE(NameText(a), NameText(b));
  EXPECT_NE(CodeText(a), CodeText(b));
  EXPECT_EQ(CodeText(a).size(), 11u);
}

}  // namespace
}  // namespace nachspur
