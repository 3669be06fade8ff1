// Wildcard matching by pieces: the pattern is split at its stars into pieces of plain
// characters and '?'. The first piece must lie at the start of the text, the last one (unless
// stars end the pattern) at its end, and every piece between them is placed as early as the
// stars before it allow. An earliest place never loses a match, since it leaves the most text
// to the pieces after it, so no piece is ever tried twice at the same place.
#include "base/wildcard.h"

#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nachspur {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// True when `piece` (no stars) matches the text at `at`; the text holds enough characters.
bool PieceAt(std::string_view piece, std::string_view norm, std::size_t at) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != '?' && piece[i] != norm[at + i]) return false;
  }
  return true;
}

// The first place at or after `from` where `piece` matches the text, or kNone.
std::size_t FindPiece(std::string_view piece, std::string_view norm, std::size_t from) {
  if (piece.size() > norm.size()) return kNone;
  const std::size_t last = norm.size() - piece.size();
  if (piece[0] == '?') {
    for (std::size_t at = from; at <= last; ++at) {
      if (PieceAt(piece, norm, at)) return at;
    }
    return kNone;
  }
  const char first = piece[0];
  std::size_t at = from;
#if defined(__SSE2__)
  // Sixteen places at a time where the piece holds a plain character behind its first: only
  // the places that hold the first and the last plain one are looked at one by one. The two
  // ends of a piece rule out more places than its first two characters do (" R/" in a text
  // of " R R R ...": every place holds " R", none " ?/").
  std::size_t k = piece.size() - 1;
  while (k > 0 && piece[k] == '?') --k;
  if (k > 0) {
    const __m128i c0 = _mm_set1_epi8(first);
    const __m128i ck = _mm_set1_epi8(piece[k]);
    // Places at..at+15 need the bytes up to at+15+k, which lie within the text while
    // at + 15 + k <= last + piece.size() - 1.
    for (; at + 16 + k <= last + piece.size(); at += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(norm.data() + at));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(norm.data() + at + k));
      auto m = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, c0), _mm_cmpeq_epi8(y, ck))));
      for (; m != 0; m &= m - 1) {
        const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(m));
        if (place > last) return kNone;
        // Behind piece[k] there are only '?'.
        if (PieceAt(piece.substr(1, k - 1), norm, place + 1)) return place;
      }
    }
  }
#endif
  for (; at <= last; ++at) {
    if (norm[at] == first && PieceAt(piece.substr(1), norm, at + 1)) return at;
  }
  return kNone;
}

// The first star at or after `from`, or kNone; patterns are short, a plain loop beats a call.
std::size_t FindStar(std::string_view body, std::size_t from) {
  for (std::size_t i = from; i < body.size(); ++i) {
    if (body[i] == '*') return i;
  }
  return kNone;
}

}  // namespace

bool WildString(std::string_view wild, std::string_view norm) {
  if (wild.empty()) return false;
  // Stars at the end of the pattern take whatever is left, also nothing.
  std::size_t body_end = wild.size();
  while (body_end > 0 && wild[body_end - 1] == '*') --body_end;
  const bool open_end = body_end < wild.size();
  const std::string_view body = wild.substr(0, body_end);

  std::size_t star = FindStar(body, 0);
  std::string_view piece = body.substr(0, star);
  if (star == kNone) {
    if (open_end ? norm.size() < piece.size() : norm.size() != piece.size()) return false;
    return PieceAt(piece, norm, 0);
  }
  if (norm.size() < piece.size() || !PieceAt(piece, norm, 0)) return false;
  std::size_t used = piece.size();  // text taken by the pieces placed so far
  std::size_t i = star;
  for (;;) {
    // Each star of a run takes at least one character. The body ends with a piece, so one
    // follows the run.
    std::size_t gap = 0;
    for (; body[i] == '*'; ++i) ++gap;
    const std::size_t next = FindStar(body, i);
    piece = body.substr(i, next == kNone ? kNone : next - i);
    if (norm.size() - used < gap) return false;
    if (next == kNone && !open_end) {  // the last piece ends the text
      if (norm.size() < piece.size()) return false;
      const std::size_t at = norm.size() - piece.size();
      return at >= used + gap && PieceAt(piece, norm, at);
    }
    const std::size_t at = FindPiece(piece, norm, used + gap);
    if (at == kNone) return false;
    used = at + piece.size();
    if (next == kNone) return true;  // the closing stars take the rest
    i = next;
  }
}

}  // namespace nachspur
