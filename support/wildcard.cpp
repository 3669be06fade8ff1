// Wildcard matching as a set of pattern positions advanced one text character at a time, so
// that no pattern, however many stars it holds, costs more than |wild| x |norm| steps.
#include "support/wildcard.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nachspur {
namespace {

using Word = std::uint64_t;
constexpr std::size_t kWordBits = 64;
// Patterns of up to 255 characters keep their sets on the stack.
constexpr std::size_t kStackWords = 4;

// Bit sets over the pattern positions 0 .. |wild| (|wild| itself: the whole pattern used).
struct Sets {
  Word* star;   // positions holding '*'
  Word* tail;   // positions from which only stars are left, the end excluded
  Word* at;     // positions reached after the characters consumed so far
  Word* taken;  // stars that have taken at least one character and may take more
  Word* next;
  std::size_t words;
};

bool Test(const Word* set, std::size_t i) { return (set[i / kWordBits] >> (i % kWordBits)) & 1; }
void Set(Word* set, std::size_t i) { set[i / kWordBits] |= Word{1} << (i % kWordBits); }

bool Intersects(const Word* a, const Word* b, std::size_t words) {
  for (std::size_t w = 0; w < words; ++w) {
    if (a[w] & b[w]) return true;
  }
  return false;
}

void Prepare(std::string_view wild, Sets& s) {
  for (std::size_t w = 0; w < 5 * s.words; ++w) s.star[w] = 0;
  for (std::size_t i = 0; i < wild.size(); ++i) {
    if (wild[i] == '*') Set(s.star, i);
  }
  for (std::size_t i = wild.size(); i > 0 && wild[i - 1] == '*'; --i) Set(s.tail, i - 1);
  Set(s.at, 0);
}

// One text character `c`: a '?' or an equal character moves a position on by one; a star
// moves on only after it has taken a character, and from then on after every further one.
// Returns false when no position is left.
bool Step(std::string_view wild, unsigned char c, Sets& s) {
  bool any = false;
  for (std::size_t w = 0; w < s.words; ++w) {
    s.taken[w] |= s.at[w] & s.star[w];
    s.next[w] = 0;
  }
  for (std::size_t w = 0; w < s.words; ++w) {
    for (Word bits = s.at[w] & ~s.star[w]; bits != 0; bits &= bits - 1) {
      std::size_t i = w * kWordBits + static_cast<std::size_t>(std::countr_zero(bits));
      if (i < wild.size() && (wild[i] == '?' || static_cast<unsigned char>(wild[i]) == c)) {
        Set(s.next, i + 1);
      }
    }
  }
  Word carry = 0;
  for (std::size_t w = 0; w < s.words; ++w) {
    Word shifted = (s.taken[w] << 1) | carry;
    carry = s.taken[w] >> (kWordBits - 1);
    s.at[w] = s.next[w] | shifted;
    any = any || s.at[w] != 0;
  }
  return any;
}

bool Run(std::string_view wild, std::string_view norm, Sets& s) {
  Prepare(wild, s);
  for (char c : norm) {
    // A position followed by stars only matches any non-empty rest of the text.
    if (Intersects(s.at, s.tail, s.words)) return true;
    if (!Step(wild, static_cast<unsigned char>(c), s)) return false;
  }
  // The text is used up: the rest of the pattern may hold stars only, which take nothing.
  return Intersects(s.at, s.tail, s.words) || Test(s.at, wild.size());
}

// The same for patterns of fewer than 64 characters, with each set in one register.
bool RunOneWord(std::string_view wild, std::string_view norm) {
  Word star = 0, tail = 0;
  for (std::size_t i = 0; i < wild.size(); ++i) {
    if (wild[i] == '*') star |= Word{1} << i;
  }
  for (std::size_t i = wild.size(); i > 0 && wild[i - 1] == '*'; --i) tail |= Word{1} << (i - 1);
  Word at = 1, taken = 0;
  for (char ch : norm) {
    if (at & tail) return true;
    const auto c = static_cast<unsigned char>(ch);
    taken |= at & star;
    Word next = 0;
    for (Word bits = at & ~star; bits != 0; bits &= bits - 1) {
      auto i = static_cast<std::size_t>(std::countr_zero(bits));
      if (i < wild.size() && (wild[i] == '?' || static_cast<unsigned char>(wild[i]) == c)) {
        next |= Word{2} << i;
      }
    }
    at = next | (taken << 1);
    if (at == 0) return false;
  }
  return (at & tail) || ((at >> wild.size()) & 1);
}

}  // namespace

bool WildString(std::string_view wild, std::string_view norm) {
  if (wild.empty()) return false;
  if (wild.size() < kWordBits) return RunOneWord(wild, norm);
  const std::size_t words = wild.size() / kWordBits + 1;
  Word stack[5 * kStackWords];
  std::vector<Word> heap;
  Word* mem = stack;
  if (words > kStackWords) {
    heap.resize(5 * words);
    mem = heap.data();
  }
  Sets s{mem, mem + words, mem + 2 * words, mem + 3 * words, mem + 4 * words, words};
  return Run(wild, norm, s);
}

}  // namespace nachspur
