// WildString against its recursive definition, and the pattern split beforehand against
// WildString. The first byte splits the input into pattern
// and text; the definition is consulted where its cost stays small.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/wildcard.h"
#include "base/wildcard_reference.h"

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = std::min<std::size_t>(data[0] % 32, rest.size());
  std::string wild = rest.substr(0, cut), norm = rest.substr(cut);
  bool fast = nachspur::WildString(wild, norm);
  FUZZ_CHECK(nachspur::WildPattern(wild).Matches(norm) == fast);
  if (std::count(wild.begin(), wild.end(), '*') <= 4 && norm.size() <= 40) {
    FUZZ_CHECK(fast == nachspur::RecursiveWildString(wild, norm));
  }
  return 0;
}
