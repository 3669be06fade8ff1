// The wildcard matcher's definition, transcribed step by step: a star inside the pattern
// takes one character, then two, and so on, and the rest of the pattern is tried against the
// rest of the text each time. Exponential in the number of stars: a reference for small cases.
#pragma once

#include <string>

namespace nachspur {

inline bool RecursiveWildString(std::string w, std::string n) {
  if (w.empty()) return false;
  for (;;) {
    if (n.empty() || w.empty()) break;
    if (w[0] == '*') {
      if (w.size() == 1) return true;
      w.erase(0, 1);
      for (;;) {
        if (n.empty()) return false;
        n.erase(0, 1);
        if (RecursiveWildString(w, n)) return true;
      }
    }
    if (w[0] == '?' || w[0] == n[0]) {
      w.erase(0, 1);
      n.erase(0, 1);
      continue;
    }
    return false;
  }
  while (!w.empty() && w[0] == '*') w.erase(0, 1);
  return w.empty() && n.empty();
}

}  // namespace nachspur
