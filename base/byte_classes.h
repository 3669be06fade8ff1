// The line marks a line reader needs of a block: where its CR LF line ends lie, and the line
// starts that may begin a wanted line, as one bit per byte in 64-bit words, made 32 bytes at
// a time where the processor allows. `make bench` shows them in "scan 1000 MB, 14000 cached
// persons vs grep -c" and in the micro-benchmarks BM_TFileReadLine and BM_MarkLines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nachspur {

// The first bytes of the two prefixes of a reading by prefix.
struct LineHeads {
  unsigned char a = 0, b = 0;
  bool operator==(const LineHeads&) const = default;
};

struct LineMarks {
  std::uint64_t* ends;
  std::uint64_t* heads;  // written only when asked for
};

// Marks the `n` bytes at `p` in (n + 63) / 64 words (bit i of word w: byte 64 w + i):
// `ends`, the CR of every CR LF whose LF is among the n bytes; with `heads` (else that array
// is left alone) `out.heads`, every byte two behind a marked CR that is the first byte of
// either prefix. Bits from n on are 0. A marker may read up to kMarkSlack bytes behind
// `p + n`; they change nothing.
using LineMarker = void (*)(const unsigned char* p, std::size_t n, const LineHeads* heads,
                            LineMarks out);
inline constexpr std::size_t kMarkSlack = 64;

// Byte by byte, as the definition reads.
void MarkLines(const unsigned char* p, std::size_t n, const LineHeads* heads, LineMarks out);
// With 32-byte vectors: the CR and the LF behind it compared in place, the heads taken from
// the ends two bytes before them; only where Avx2Available().
void MarkLinesAvx2(const unsigned char* p, std::size_t n, const LineHeads* heads,
                   LineMarks out);
bool Avx2Available();

// The fastest of them on this processor.
LineMarker FastestLineMarker();

}  // namespace nachspur
