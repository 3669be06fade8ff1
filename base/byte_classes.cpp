// The line marks of a block, with the widest vectors the processor has.
#include "base/byte_classes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define NACHSPUR_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace nachspur {
namespace {

constexpr std::size_t kWordBits = 64;

bool EndsAt(const unsigned char* p, std::size_t i, std::size_t n) {
  return i + 1 < n && p[i] == '\r' && p[i + 1] == '\n';
}

#if defined(NACHSPUR_X86_VECTORS)
// The 64 bits of the byte masks `lo` (bytes 0..31) and `hi` (bytes 32..63).
[[gnu::target("avx2")]] inline std::uint64_t Bits(__m256i lo, __m256i hi) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
}

[[gnu::target("avx2")]] inline __m256i Load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
#endif

}  // namespace

void MarkLines(const unsigned char* p, std::size_t n, const LineHeads* heads, LineMarks out) {
  const std::size_t words = (n + kWordBits - 1) / kWordBits;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t ends = 0, hd = 0;
    for (std::size_t b = 0; b < kWordBits; ++b) {
      const std::size_t i = w * kWordBits + b;
      if (i >= n) break;
      ends |= std::uint64_t{EndsAt(p, i, n)} << b;
      if (heads && i >= 2 && EndsAt(p, i - 2, n) && (p[i] == heads->a || p[i] == heads->b)) {
        hd |= std::uint64_t{1} << b;
      }
    }
    out.ends[w] = ends;
    if (heads) out.heads[w] = hd;
  }
}

#if defined(NACHSPUR_X86_VECTORS)
[[gnu::target("avx2")]] void MarkLinesAvx2(const unsigned char* p, std::size_t n,
                                           const LineHeads* heads, LineMarks out) {
  const std::size_t words = (n + kWordBits - 1) / kWordBits;
  if (words == 0) return;
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i h1 = _mm256_set1_epi8(static_cast<char>(heads ? heads->a : 0));
  const __m256i h2 = _mm256_set1_epi8(static_cast<char>(heads ? heads->b : 0));
  std::uint64_t prev_ends = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const unsigned char* q = p + w * kWordBits;
    const __m256i lo = Load(q), hi = Load(q + 32);
    const std::uint64_t ends =
        Bits(_mm256_and_si256(_mm256_cmpeq_epi8(lo, cr), _mm256_cmpeq_epi8(Load(q + 1), lf)),
             _mm256_and_si256(_mm256_cmpeq_epi8(hi, cr), _mm256_cmpeq_epi8(Load(q + 33), lf)));
    out.ends[w] = ends;
    if (heads) {
      // A line starts two bytes behind a CR LF; the CR LF of the block's last two bytes (not
      // yet masked here) has its line start behind the block, where no bit is kept.
      const std::uint64_t starts = ends << 2 | prev_ends >> (kWordBits - 2);
      out.heads[w] = starts &
          Bits(_mm256_or_si256(_mm256_cmpeq_epi8(lo, h1), _mm256_cmpeq_epi8(lo, h2)),
               _mm256_or_si256(_mm256_cmpeq_epi8(hi, h1), _mm256_cmpeq_epi8(hi, h2)));
      prev_ends = ends;
    }
  }
  // Bytes behind the n count for nothing: a CR as the last of them ends no line, and no
  // head lies behind them.
  const std::size_t last = words - 1;
  const std::uint64_t valid =
      n % kWordBits == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (n % kWordBits)) - 1;
  out.ends[last] &= valid >> 1;
  if (heads) out.heads[last] &= valid;
}

bool Avx2Available() { return __builtin_cpu_supports("avx2"); }
#else
void MarkLinesAvx2(const unsigned char* p, std::size_t n, const LineHeads* heads,
                   LineMarks out) {
  MarkLines(p, n, heads, out);
}

bool Avx2Available() { return false; }
#endif

LineMarker FastestLineMarker() { return Avx2Available() ? MarkLinesAvx2 : MarkLines; }

}  // namespace nachspur
