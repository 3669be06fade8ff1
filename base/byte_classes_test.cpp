#include "base/byte_classes.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace nachspur {
namespace {

struct Classes {
  std::vector<std::uint64_t> cr, lf, heads;
  explicit Classes(std::size_t words) : cr(words), lf(words), heads(words, 0xdead) {}
  ByteClasses out() { return {cr.data(), lf.data(), heads.data()}; }
};

// Every classifier against the definition, bit by bit, on blocks dense with the bytes it
// looks for (and bytes with the high bit set, which signed compares could confuse).
TEST(ByteClassesTest, EveryClassifierGivesTheBitsOfTheDefinition) {
  std::mt19937 rng(7);
  const std::string alphabet = "\r\n\r\nAMx\x80\xff\xc1\xcd";
  std::vector<ByteClassifier> classifiers{ClassifyBytes};
  if (Avx2Available()) classifiers.push_back(ClassifyBytesAvx2);
  for (int round = 0; round < 200; ++round) {
    const std::size_t words = 1 + rng() % 16;
    std::vector<unsigned char> block(words * 64);
    for (auto& b : block) b = static_cast<unsigned char>(alphabet[rng() % alphabet.size()]);
    const char h1 = round % 2 ? 'A' : '\xc1', h2 = 'M';
    for (ByteClassifier classify : classifiers) {
      for (bool heads : {false, true}) {
        Classes got(words);
        classify(block.data(), words, h1, h2, heads, got.out());
        for (std::size_t i = 0; i < block.size(); ++i) {
          const std::size_t w = i / 64, bit = i % 64;
          const unsigned char b = block[i];
          ASSERT_EQ(got.cr[w] >> bit & 1, b == '\r') << i;
          ASSERT_EQ(got.lf[w] >> bit & 1, b == '\n') << i;
          if (heads) {
            ASSERT_EQ(got.heads[w] >> bit & 1,
                      b == static_cast<unsigned char>(h1) || b == static_cast<unsigned char>(h2))
                << i;
          }
        }
        if (!heads) {
          EXPECT_EQ(got.heads[0], 0xdeadu) << "heads written though not asked for";
        }
      }
    }
  }
}

}  // namespace
}  // namespace nachspur
