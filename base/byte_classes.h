// The byte classes a line reader needs of a block: where the CR and LF bytes lie, and the
// bytes that may begin a wanted line, as one bit per byte in 64-bit words, made 16 or 32
// bytes at a time where the processor allows. `make bench` shows them in "scan 1000 MB,
// 14000 cached persons vs grep -c" and in the micro-benchmark BM_TFileReadLine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nachspur {

struct ByteClasses {
  std::uint64_t* cr;
  std::uint64_t* lf;
  std::uint64_t* heads;  // written only when asked for
};

// Sets, for each of the first `words` 64-byte words at `p`, the bits of its CR bytes, of its
// LF bytes and, with `heads`, of its bytes equal to `h1` or `h2` (bit i: byte i of the word).
using ByteClassifier = void (*)(const unsigned char* p, std::size_t words, char h1, char h2,
                                bool heads, ByteClasses out);

// With 16-byte vectors where the processor has them (every x86-64), else byte by byte.
void ClassifyBytes(const unsigned char* p, std::size_t words, char h1, char h2, bool heads,
                   ByteClasses out);
// With 32-byte vectors; only where Avx2Available().
void ClassifyBytesAvx2(const unsigned char* p, std::size_t words, char h1, char h2, bool heads,
                       ByteClasses out);
bool Avx2Available();

// The fastest of them on this processor.
ByteClassifier FastestByteClassifier();

}  // namespace nachspur
