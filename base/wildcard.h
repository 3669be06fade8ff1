// Wildcard matching with "?" (one character) and "*" (one or more characters; at the end of
// the pattern also none). Bytes are compared exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nachspur {

// True when `norm` matches the pattern `wild`. An empty pattern matches nothing. Runs in
// O(|wild| x |norm|) time whatever the pattern, where the definition's recursive matcher
// (RecursiveWildString in wildcard_reference.h, which the tests compare it with) is
// exponential in the stars: the "adversarial vs normal buffer" row of make bench relies on
// it. Its sixteen-place search for a piece's first and last plain characters makes that row
// about 1.4 times as fast as the byte loop behind it alone.
bool WildString(std::string_view wild, std::string_view norm);

namespace wildcard_detail {
// WildString with sixteen-place searches only, where the processor has wider vectors too.
bool WildString16(std::string_view wild, std::string_view norm);
}  // namespace wildcard_detail

// A pattern split at its stars once, for the many texts matched against it: Matches(norm)
// equals WildString(wild, norm) (its twin in the tests) without the search for the stars,
// the pieces and their last plain characters each time. The built-in MAILER rows are held
// so, for the "adversarial vs normal buffer" row of make bench.
class WildPattern {
 public:
  explicit WildPattern(std::string_view wild);
  bool Matches(std::string_view norm) const;

 private:
  bool HeadAt(std::string_view norm) const;

  struct Piece {
    std::size_t begin, size;  // in wild_
    std::size_t gap;          // the stars before it
    std::size_t last_plain;   // its last plain character behind the first, or 0
  };
  std::string wild_;
  std::size_t head_ = 0;   // the characters before the first star
  bool starred_ = false;   // a star before the closing ones
  bool open_end_ = false;  // stars close the pattern
  bool wide_;              // its pieces are searched thirty-two places at a time
  // The plain characters among the head's first eight, as a word of text holds them.
  std::uint64_t head_mask_ = 0, head_word_ = 0;
  std::vector<Piece> pieces_;
};

}  // namespace nachspur
