#include "scanner/sender_memo.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persondata/address.h"

namespace nachspur {
namespace {

// A sender text as ABS: lines carry them, now and then bent out of the common form: blanks
// and NULs round the parts, doubled blanks in the name, lower case and umlauts, numbers out
// of range or in $hex, missing or extra separators, and lengths round the memo's cap.
std::string RandomSenderText(std::mt19937& rng) {
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* const kNames[] = {
      "PETER KRM-^ZGER 30", "doris becker", "S\x84" "BINE", "A  B", "X", "", " ", "NAME",
      "EIN SEHR LANGER NAME MIT VIELEN ZEICHEN"};
  static const char* const kNumbers[] = {"2", "209", "442", "97", "0", "65535", "65536",
                                         "$FF", "-1", "", "00001", "123456", " 5", "5 "};
  std::string s;
  if (pick(4) == 0) s += ' ';
  std::string name = kNames[pick(9)];
  if (name == "NAME") name = std::string("NAME\0NUL", 8);
  s += name;
  if (pick(3) == 0) s += std::to_string(rng() % 100000);
  if (pick(10) != 0) s += '@';
  const char kSeps[] = {':', '/', '.'};
  for (int k = 0; k < 4; ++k) {
    s += pick(5) == 0 ? std::to_string(rng() % 70000) : kNumbers[pick(14)];
    if (k < 3 && pick(20) != 0) s += kSeps[k];
  }
  if (pick(6) == 0) s.append(static_cast<std::size_t>(pick(90)), pick(2) ? ' ' : 'Z');
  if (pick(8) == 0) s += '\0';
  return s;
}

TPerson Garbage(std::mt19937& rng) {
  TPerson p;
  auto* bytes = reinterpret_cast<unsigned char*>(&p);
  for (std::size_t i = 0; i < sizeof p; ++i) bytes[i] = static_cast<unsigned char>(rng());
  return p;
}

// Texts seen again and new ones in a random order, more distinct ones than the memo keeps,
// each read into a person that held something else before: the memo gives what
// ParseSender gives every time.
TEST(SenderMemoTest, GivesWhatParseSenderGives) {
  std::mt19937 rng(28);
  std::vector<std::string> seen;
  SenderMemo memo, warming(5000);  // the second keeps texts only after 5000
  int recognised = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string text;
    if (!seen.empty() && rng() % 3 != 0) {
      text = seen[rng() % seen.size()];
    } else {
      text = RandomSenderText(rng);
      seen.push_back(text);
    }
    TPerson fast = Garbage(rng), plain = Garbage(rng);
    TPerson late = Garbage(rng);
    const bool ok = memo.Parse(text, fast);
    ASSERT_EQ(ok, ParseSender(text, plain)) << text;
    ASSERT_EQ(fast, plain) << text;
    ASSERT_EQ(warming.Parse(text, late), ok) << text;
    ASSERT_EQ(late, plain) << text;
    recognised += ok;
  }
  EXPECT_GT(recognised, 1000);  // the texts are not all refused
  std::set<std::string> short_texts;
  for (const std::string& t : seen) {
    if (t.size() <= 34) short_texts.insert(t);
  }
  EXPECT_GT(short_texts.size(), 32768u / 4 * 3);  // more texts of its size than the memo keeps
}

// Texts that differ in one byte only, or only in their length (trailing NULs and blanks),
// each keep their own reading.
TEST(SenderMemoTest, NearTextsKeepTheirOwnReading) {
  const std::vector<std::string> texts = {
      "A@2:1/2.3", "A@2:1/2.4", "B@2:1/2.3", "A@2:1/2.3 ", std::string("A@2:1/2.3\0", 10),
      "A@2:1/2.", "A@2:1/2", "", " ", "AB@1:2/3.4", "BA@1:2/3.4",
      std::string(34, 'X') + "@1:2/3.4", std::string(25, 'Y') + "@1:2/3.4",
      std::string(26, 'Y') + "@1:2/3.4",  // 34 bytes: the longest kept text
      std::string(27, 'Y') + "@1:2/3.4"};
  SenderMemo memo;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& t : texts) {
      SCOPED_TRACE(t);
      TPerson fast, plain;
      EXPECT_EQ(memo.Parse(t, fast), ParseSender(t, plain));
      EXPECT_EQ(fast, plain);
    }
  }
}

}  // namespace
}  // namespace nachspur
