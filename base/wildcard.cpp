// Wildcard matching by pieces: the pattern is split at its stars into pieces of plain
// characters and '?'. The first piece must lie at the start of the text, the last one (unless
// stars end the pattern) at its end, and every piece between them is placed as early as the
// stars before it allow. An earliest place never loses a match, since it leaves the most text
// to the pieces after it, so no piece is ever tried twice at the same place.
#include "base/wildcard.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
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

// The last plain character of `piece` behind its first, or 0 where there is none.
std::size_t LastPlain(std::string_view piece) {
  std::size_t k = piece.size() - 1;
  while (k > 0 && piece[k] == '?') --k;
  return k;
}

// The first place at or after `from` where `piece` matches the text, or kNone; `k` is
// LastPlain(piece).
#if defined(__SSE2__)
// The thirty-two-place steps of FindPiece over the places from `at` on, as long as their
// bytes lie within the text: true with the place found (or kNone) in `found`, or false with
// `at` at the first place they left.
[[gnu::target("avx2")]] bool FindPieceAvx2(std::string_view piece, std::size_t k,
                                           std::string_view norm, std::size_t& at,
                                           std::size_t& found) {
  const std::size_t last = norm.size() - piece.size();
  const __m256i c0 = _mm256_set1_epi8(piece[0]);
  const __m256i ck = _mm256_set1_epi8(piece[k]);
  for (; at + 32 + k <= norm.size(); at += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(norm.data() + at));
    const __m256i y =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(norm.data() + at + k));
    auto m = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(x, c0), _mm256_cmpeq_epi8(y, ck))));
    for (; m != 0; m &= m - 1) {
      const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(m));
      if (place > last) {
        found = kNone;
        return true;
      }
      if (PieceAt(piece.substr(1, k - 1), norm, place + 1)) {
        found = place;
        return true;
      }
    }
  }
  return false;
}
#endif

std::size_t FindPiece(std::string_view piece, std::size_t k, std::string_view norm,
                      std::size_t from, bool wide) {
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
  if (k > 0 && wide && at <= last) {
    std::size_t found;
    if (FindPieceAvx2(piece, k, norm, at, found)) return found;
  }
  if (k > 0 && at <= last) {
    const __m128i c0 = _mm_set1_epi8(first);
    const __m128i ck = _mm_set1_epi8(piece[k]);
    // The places among the sixteen from `base` on that hold both, from place `at` on.
    const auto candidates = [&](std::size_t base) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(norm.data() + base));
      const __m128i y =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(norm.data() + base + k));
      const auto m = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, c0), _mm_cmpeq_epi8(y, ck))));
      return m >> (at - base) << (at - base);
    };
    // Places base..base+15 need the bytes up to base+15+k, which lie within the text while
    // base + 15 + k <= last + piece.size() - 1. The last sixteen places such a test can
    // look at take in every place up to `last`, also those the steps before it left.
    const std::size_t end = last + piece.size();
    if (end >= 16 + k) {
      const std::size_t final_base = end - 16 - k;
      for (;;) {
        const std::size_t base = std::min(at, final_base);
        for (unsigned m = candidates(base); m != 0; m &= m - 1) {
          const std::size_t place = base + static_cast<std::size_t>(std::countr_zero(m));
          if (place > last) return kNone;
          // Behind piece[k] there are only '?'.
          if (PieceAt(piece.substr(1, k - 1), norm, place + 1)) return place;
        }
        if (base == final_base) return kNone;
        at = base + 16;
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

// The places of a piece are searched thirty-two at a time where the processor can.
bool Wide() {
#if defined(__SSE2__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool WildStringWith(std::string_view wild, std::string_view norm, bool wide) {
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
    const std::size_t at = FindPiece(piece, LastPlain(piece), norm, used + gap, wide);
    if (at == kNone) return false;
    used = at + piece.size();
    if (next == kNone) return true;  // the closing stars take the rest
    i = next;
  }
}

}  // namespace

bool WildString(std::string_view wild, std::string_view norm) {
  return WildStringWith(wild, norm, Wide());
}

bool wildcard_detail::WildString16(std::string_view wild, std::string_view norm) {
  return WildStringWith(wild, norm, false);
}

WildPattern::WildPattern(std::string_view wild) : wild_(wild), wide_(Wide()) {
  if (wild.empty()) return;
  std::size_t body_end = wild.size();
  while (body_end > 0 && wild[body_end - 1] == '*') --body_end;
  open_end_ = body_end < wild.size();
  const std::string_view body = wild.substr(0, body_end);
  std::size_t star = FindStar(body, 0);
  head_ = star == kNone ? body_end : star;
  starred_ = star != kNone;
  for (std::size_t i = 0; i < std::min<std::size_t>(head_, 8); ++i) {
    if (wild[i] == '?') continue;
    const unsigned shift = 8 * static_cast<unsigned>(std::endian::native == std::endian::little
                                                         ? i : 7 - i);
    head_mask_ |= std::uint64_t{0xFF} << shift;
    head_word_ |= std::uint64_t{static_cast<unsigned char>(wild[i])} << shift;
  }
  for (std::size_t i = star; i != kNone;) {
    std::size_t gap = 0;
    for (; body[i] == '*'; ++i) ++gap;
    const std::size_t next = FindStar(body, i);
    const std::size_t size = (next == kNone ? body_end : next) - i;
    pieces_.push_back({i, size, gap, LastPlain(body.substr(i, size))});
    i = next;
  }
}

// The head matches the start of `norm`, which is at least as long: its first eight
// characters in one word where the text has eight.
bool WildPattern::HeadAt(std::string_view norm) const {
  if (norm.size() < 8) return PieceAt(std::string_view(wild_).substr(0, head_), norm, 0);
  std::uint64_t word;
  std::memcpy(&word, norm.data(), 8);
  if ((word & head_mask_) != head_word_) return false;
  return head_ <= 8 || PieceAt(std::string_view(wild_).substr(8, head_ - 8), norm, 8);
}

// WildString's walk over the pieces, with the splitting done beforehand.
bool WildPattern::Matches(std::string_view norm) const {
  if (wild_.empty()) return false;
  const std::string_view wild = wild_;
  const std::string_view head = wild.substr(0, head_);
  if (!starred_) {
    if (open_end_ ? norm.size() < head.size() : norm.size() != head.size()) return false;
    return HeadAt(norm);
  }
  if (norm.size() < head.size() || !HeadAt(norm)) return false;
  std::size_t used = head.size();
  for (std::size_t n = 0; n < pieces_.size(); ++n) {
    const Piece& p = pieces_[n];
    const std::string_view piece = wild.substr(p.begin, p.size);
    const bool final_piece = n + 1 == pieces_.size();
    if (norm.size() - used < p.gap) return false;
    if (final_piece && !open_end_) {
      if (norm.size() < piece.size()) return false;
      const std::size_t at = norm.size() - piece.size();
      return at >= used + p.gap && PieceAt(piece, norm, at);
    }
    const std::size_t at = FindPiece(piece, p.last_plain, norm, used + p.gap, wide_);
    if (at == kNone) return false;
    used = at + piece.size();
  }
  return true;
}

}  // namespace nachspur
