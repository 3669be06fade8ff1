// Wildcard matching with "?" (one character) and "*" (one or more characters; at the end of
// the pattern also none). Bytes are compared exactly.
#pragma once

#include <string_view>

namespace nachspur {

// True when `norm` matches the pattern `wild`. An empty pattern matches nothing. Runs in
// O(|wild| x |norm|) time whatever the pattern.
bool WildString(std::string_view wild, std::string_view norm);

}  // namespace nachspur
