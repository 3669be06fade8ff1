// The byte classes of a block, with the widest vectors the processor has.
#include "base/byte_classes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define NACHSPUR_X86_VECTORS 1
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nachspur {
namespace {

constexpr std::size_t kWordBits = 64;

#if defined(NACHSPUR_X86_VECTORS)
// The 64 bits of the byte masks `lo` (bytes 0..31) and `hi` (bytes 32..63).
[[gnu::target("avx2")]] inline std::uint64_t Bits(__m256i lo, __m256i hi) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
}
#endif

}  // namespace

void ClassifyBytes(const unsigned char* p, std::size_t words, char h1, char h2, bool heads,
                   ByteClasses out) {
  for (std::size_t w = 0; w < words; ++w, p += kWordBits) {
    std::uint64_t cr = 0, lf = 0, hd = 0;
#if defined(__SSE2__)
    const __m128i cr_bytes = _mm_set1_epi8('\r');
    const __m128i lf_bytes = _mm_set1_epi8('\n');
    const __m128i h1_bytes = _mm_set1_epi8(h1);
    const __m128i h2_bytes = _mm_set1_epi8(h2);
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      cr |= std::uint64_t{static_cast<std::uint16_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_bytes)))} << (16 * k);
      lf |= std::uint64_t{static_cast<std::uint16_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf_bytes)))} << (16 * k);
      const __m128i h = _mm_or_si128(_mm_cmpeq_epi8(v, h1_bytes), _mm_cmpeq_epi8(v, h2_bytes));
      hd |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(h))} << (16 * k);
    }
#else
    for (std::size_t i = 0; i < kWordBits; ++i) {
      cr |= std::uint64_t{p[i] == '\r'} << i;
      lf |= std::uint64_t{p[i] == '\n'} << i;
      hd |= std::uint64_t{p[i] == static_cast<unsigned char>(h1) ||
                          p[i] == static_cast<unsigned char>(h2)} << i;
    }
#endif
    out.cr[w] = cr;
    out.lf[w] = lf;
    if (heads) out.heads[w] = hd;
  }
}

#if defined(NACHSPUR_X86_VECTORS)
[[gnu::target("avx2")]] void ClassifyBytesAvx2(const unsigned char* p, std::size_t words,
                                               char h1, char h2, bool heads, ByteClasses out) {
  const __m256i cr_bytes = _mm256_set1_epi8('\r');
  const __m256i lf_bytes = _mm256_set1_epi8('\n');
  const __m256i h1_bytes = _mm256_set1_epi8(h1);
  const __m256i h2_bytes = _mm256_set1_epi8(h2);
  for (std::size_t w = 0; w < words; ++w, p += kWordBits) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    out.cr[w] = Bits(_mm256_cmpeq_epi8(lo, cr_bytes), _mm256_cmpeq_epi8(hi, cr_bytes));
    out.lf[w] = Bits(_mm256_cmpeq_epi8(lo, lf_bytes), _mm256_cmpeq_epi8(hi, lf_bytes));
    if (heads) {
      out.heads[w] =
          Bits(_mm256_or_si256(_mm256_cmpeq_epi8(lo, h1_bytes), _mm256_cmpeq_epi8(lo, h2_bytes)),
               _mm256_or_si256(_mm256_cmpeq_epi8(hi, h1_bytes), _mm256_cmpeq_epi8(hi, h2_bytes)));
    }
  }
}

bool Avx2Available() { return __builtin_cpu_supports("avx2"); }
#else
void ClassifyBytesAvx2(const unsigned char* p, std::size_t words, char h1, char h2, bool heads,
                       ByteClasses out) {
  ClassifyBytes(p, words, h1, h2, heads, out);
}

bool Avx2Available() { return false; }
#endif

ByteClassifier FastestByteClassifier() {
  return Avx2Available() ? ClassifyBytesAvx2 : ClassifyBytes;
}

}  // namespace nachspur
