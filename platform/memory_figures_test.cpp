// The figures of free memory: /proc/meminfo's line and the byte counts.
#include "platform/memory_figures.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace nachspur {
namespace {

TEST(MemAvailableTest, TheLineOfTheKeyInKilobytes) {
  // The product is about 23.9 billion, beyond 32 bits, so the expected value is widened to 64 bits
  // before it is multiplied; as plain int arithmetic it would overflow.
  EXPECT_EQ(MemAvailableOf("MemTotal:       24678064 kB\nMemFree:        1000 kB\n"
                           "MemAvailable:   23348026 kB\nBuffers:          2000 kB\n"),
            std::uint64_t{23348026} * 1024);
  EXPECT_EQ(MemAvailableOf("MemAvailable: 7 kB"), 7u * 1024);  // the last line, no line end
  // In turn: no text, another key, the key only as the tail of a longer one, no digits, and a
  // number above the 64-bit maximum.
  for (const char* none : {"", "MemFree: 5 kB\n", "XMemAvailable: 5 kB\n",
                           "MemAvailable: kB\n", "MemAvailable: 99999999999999999999 kB\n"}) {
    EXPECT_EQ(MemAvailableOf(none), std::nullopt) << none;
  }
}

TEST(ParseByteCountTest, PlainDecimalNumbersUpToTheLargest64BitValue) {
  EXPECT_EQ(ParseByteCount("0"), 0u);
  EXPECT_EQ(ParseByteCount("0042"), 42u);
  EXPECT_EQ(ParseByteCount("18446744073709551615"), UINT64_MAX);
  // The first number is UINT64_MAX + 1, which unchecked 64-bit arithmetic would wrap to 0. Signs,
  // blanks, exponents and hex prefixes must fail too, not be skipped or cut short.
  for (const char* bad : {"", "18446744073709551616", "99999999999999999999",
                          "100000000000000000000", "-5", "+5", " 100", "100 ", "1e9", "0x100",
                          "abc"}) {
    // The quotes make an empty text or a stray blank visible in a failure message.
    EXPECT_EQ(ParseByteCount(bad), std::nullopt) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace nachspur
