// Wildcard matching with "?" (one character) and "*" (one or more characters; at the end of
// the pattern also none). Bytes are compared exactly.
#pragma once

#include <string_view>

namespace nachspur {

// True when `norm` matches the pattern `wild`. An empty pattern matches nothing. Runs in
// O(|wild| x |norm|) time whatever the pattern, where the definition's recursive matcher
// (RecursiveWildString in wildcard_reference.h, which the tests compare it with) is
// exponential in the stars: the "adversarial vs normal buffer" row of make bench relies on
// it. Its sixteen-place search for a piece's first and last plain characters makes that row
// about 1.4 times as fast as the byte loop behind it alone.
bool WildString(std::string_view wild, std::string_view norm);

}  // namespace nachspur
