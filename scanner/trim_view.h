// TRIM for the scanner's hot path: the trimmed text as a view into its source whenever
// nothing inside it needs collapsing, so that most lines are trimmed without a copy.
#pragma once

#include <string>
#include <string_view>

#include "support/text.h"

namespace nachspur {

// Equals TRIM(s); the result views `s`, or `scratch` where blanks or NULs had to collapse.
inline std::string_view TrimView(std::string_view s, std::string& scratch) {
  auto blank_or_nul = [](char c) { return c == ' ' || c == '\0'; };
  std::size_t b = 0, e = s.size();
  while (e > b && blank_or_nul(s[e - 1])) --e;
  while (b < e && blank_or_nul(s[b])) ++b;
  s = s.substr(b, e - b);
  using namespace std::string_view_literals;
  if (s.find("  "sv) == s.npos && s.find("\0\0"sv) == s.npos && s.find("\0 "sv) == s.npos) {
    return s;
  }
  scratch.assign(s);
  TRIM(scratch);
  return scratch;
}

}  // namespace nachspur
