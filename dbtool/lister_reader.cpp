// The lister's text reader: forward line reading, seeking and the backward line scan.
#include "dbtool/lister_reader.h"

#include <algorithm>

namespace nachspur {
namespace {

constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;

}  // namespace

ListerReader::ListerReader(File& f)
    : f_(f), Buffer(BufSize), handle_pos_(static_cast<std::int64_t>(f.Tell())) {}

bool ListerReader::LoadNext() {
  BufEnd = f_.Read(Buffer.data(), BufSize);
  BufPos = 0;
  handle_pos_ += static_cast<std::int64_t>(BufEnd);
  ++reads_;
  return BufEnd > 0;
}

void ListerReader::LoadAt(std::int64_t begin) {
  f_.Seek(static_cast<std::uint64_t>(begin));
  handle_pos_ = begin;
  LoadNext();
}

bool ListerReader::Eof() {
  if (BufPos >= BufEnd && !LoadNext()) return true;
  return Buffer[BufPos] == kCtrlZ;
}

unsigned char ListerReader::ReadChar() {
  if (BufPos >= BufEnd && !LoadNext()) return kCtrlZ;
  return Buffer[BufPos++];
}

void ListerReader::ReadLn(std::string& line) {
  line.clear();
  for (;;) {
    if (BufPos >= BufEnd && !LoadNext()) return;
    unsigned char c = Buffer[BufPos];
    if (c == kCtrlZ) return;
    ++BufPos;
    if (c == kCR) {
      // The LF that makes this CR a line end may lie in the next block.
      if (BufPos < BufEnd || LoadNext()) {
        if (Buffer[BufPos] == kLF) {
          ++BufPos;
          return;
        }
      }
    }
    if (line.size() < kMaxLineLength) line.push_back(static_cast<char>(c));
  }
}

void ListerReader::TextSeekPos(std::int64_t target, int rel_target_buf_pos) {
  target = std::max<std::int64_t>(target, 0);
  std::int64_t BufBegin = handle_pos_ - static_cast<std::int64_t>(BufEnd);
  if (BufBegin <= target && target < handle_pos_) {
    BufPos = static_cast<std::size_t>(target - BufBegin);
    return;
  }
  BufBegin = std::max<std::int64_t>(
      target - static_cast<std::int64_t>(BufSize) * rel_target_buf_pos / 100, 0);
  LoadAt(BufBegin);
  BufPos = static_cast<std::size_t>(target - BufBegin);
}

std::int64_t ListerReader::TextSize() { return static_cast<std::int64_t>(f_.Size()); }

void ListerReader::ReadPrevLn() {
  std::size_t SearchPos = BufPos;
  std::size_t SearchCount = 0;  // bytes scanned backwards in all
  bool Found = false;
  do {
    if (SearchPos > 0) --SearchPos;
    while (SearchPos > 0 && Buffer[SearchPos] != kCR) --SearchPos;
    SearchCount += BufPos - SearchPos;
    // The CR LF within the first two bytes scanned ends the previous line itself.
    Found = SearchCount > 2 && Buffer[SearchPos] == kCR && SearchPos + 1 < BufEnd &&
            Buffer[SearchPos + 1] == kLF;
    if (!Found && SearchPos == 0) {
      std::int64_t BufBegin = handle_pos_ - static_cast<std::int64_t>(BufEnd);
      if (BufBegin > 0) {
        std::int64_t NeuBegin = std::max<std::int64_t>(
            BufBegin - static_cast<std::int64_t>(BufSize) * Loadpart / 100, 0);
        LoadAt(NeuBegin);
        // The old block's first byte, already looked at; the scan goes on before it.
        SearchPos = static_cast<std::size_t>(BufBegin - NeuBegin);
      }
    }
    BufPos = SearchPos;
  } while (!Found && SearchPos != 0);
  if (Found) BufPos += 2;
}

}  // namespace nachspur
