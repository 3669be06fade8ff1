// The block-buffered line reader of message buffers.
#include "scanner/tfile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/byte_classes.h"
#include "base/console.h"
#include "base/run_error.h"

namespace nachspur {
namespace {

constexpr std::size_t kWordBits = 64;
constexpr std::size_t kBlockWords = kBlockSize / kWordBits;
constexpr std::size_t kNoEnd = ~std::size_t{0};

// Appends `n` bytes to the line as far as it stays within kMaxLine characters.
void AppendCapped(std::string& s, const unsigned char* p, std::size_t n) {
  if (s.size() < kMaxLine) {
    s.append(reinterpret_cast<const char*>(p), std::min(n, kMaxLine - s.size()));
  }
}

}  // namespace

TFile::~TFile() = default;  // an open file is closed by its own destructor, errors ignored

OrExit<bool> TFile::Reset(const std::string& name) { return Reset(name, false); }

OrExit<bool> TFile::ResetOrThrow(const std::string& name) { return Reset(name, true); }

OrExit<bool> TFile::Reset(const std::string& name, bool throw_if_unopenable) {
  Close();
  if (os_.FreeMemory() < kBlockSize) {
    console_.WriteLine("Nicht gen\x81gend Speicher frei um Datei zu \x94" "ffnen...");
    return Exit{1};
  }
  name_ = name;
  pos_ = kBlockSize;
  psize_ = 0;
  eof_ = false;
  read_bytes_ = false;
  read_cr_ = false;
  f_ = throw_if_unopenable ? os_.Open(name, OpenMode::kRead) : os_.TryOpenRead(name);
  open_ = f_ != nullptr;
  if (!open_) return false;  // nothing will be read through this reader: no buffer
  MakeBuffers();
  held_ = 0;
  block_at_ = 0;
  whole_blocks_ = 0;
  return true;
}

void TFile::MakeBuffers() {
  Allocate(kBlockSize);
  ends_ = std::make_unique<std::uint64_t[]>(kBlockWords);
  heads_ = std::make_unique<std::uint64_t[]>(kBlockWords);
  join_.reserve(kMaxLine);
  charge_ = MemoryCharge(os_, kBlockSize);
}

void TFile::OpenRanges(ReadAtFn read_at) {
  Close();
  read_at_ = std::move(read_at);
  MakeBuffers();
  read_bytes_ = false;
  read_cr_ = false;
  open_ = true;
  ReadRange(0, 0);
}

void TFile::ReadRange(std::uint64_t first, std::uint64_t end) {
  range_block_ = first / kBlockSize * kBlockSize;
  range_first_ = first;
  range_end_ = end;
  pos_ = kBlockSize;
  psize_ = 0;
  eof_ = false;
}

std::size_t TFile::LoadRangeBlock(std::size_t& skip) {
  skip = 0;
  if (range_block_ >= range_end_) return 0;
  const std::uint64_t at = range_block_;
  std::size_t n = 0;
  while (n < kBlockSize) {
    std::size_t got = read_at_(p_ + n, kBlockSize - n, at + n);
    if (got == 0) break;
    n += got;
  }
  range_block_ += kBlockSize;
  if (range_end_ - at < n) n = static_cast<std::size_t>(range_end_ - at);
  if (at < range_first_) {
    skip = static_cast<std::size_t>(range_first_ - at);
    if (n <= skip) skip = n = 0;  // the file has become shorter than the range's start
  }
  return n;
}

void TFile::ReloadFullBlock() {
  std::size_t n = 0;
  std::size_t skip = 0;
  if (read_at_) {
    n = LoadRangeBlock(skip);
  } else if (f_->IsRegular()) {
    n = NextHeldBlock();
  } else {
    while (n < kBlockSize) {
      std::size_t got = f_->Read(p_ + n, kBlockSize - n);
      if (got == 0) break;
      n += got;
    }
  }
  psize_ = n;
  pos_ = skip;
  read_bytes_ = read_bytes_ || n > 0;
  // Searched only until the first CR: a buffer with CR LF line ends has one in its first line.
  if (!read_cr_) read_cr_ = std::memchr(p_, '\r', n) != nullptr;
  MarkLineEnds();
}

// The room begins on a page: on some processors the read call's copy from the file's pages
// is much slower to a place elsewhere in a page (200 MB of reads into a room 16 bytes into a
// page took 60 ms more than into one on a page).
void TFile::Allocate(std::size_t room) {
  storage_ = std::make_unique<unsigned char[]>(kPageSize + room + kMarkSlack);  // zero-filled
  const auto at = reinterpret_cast<std::uintptr_t>(storage_.get());
  room_at_ = storage_.get() + (kPageSize - at % kPageSize) % kPageSize;
  p_ = room_at_;
  room_ = room;
}

// The block before this one is used up whenever a block is loaded, so the next one begins
// behind it. A block is whole once kBlockSize bytes are held for it or the file ends; until
// then the bytes held for it are moved to the room's start and read on behind. A read that
// fails throws here, at the block it came with: the whole blocks read before it in the same
// call have been delivered, and the bytes of this one are not.
std::size_t TFile::NextHeldBlock() {
  const std::size_t next = block_at_ + psize_;
  if (held_ - next >= kBlockSize) {
    block_at_ = next;
    p_ = room_at_ + next;
    return kBlockSize;
  }
  if (psize_ == kBlockSize && whole_blocks_ < kReadAheadFrom) ++whole_blocks_;
  if (room_ < kReadAhead && whole_blocks_ == kReadAheadFrom) {
    // The file is long: it is read kReadAhead bytes a call from here on.
    std::unique_ptr<unsigned char[]> before = std::move(storage_);
    const unsigned char* const rest = p_ + psize_;
    Allocate(kReadAhead);
    std::memcpy(room_at_, rest, held_ - next);
  } else {
    std::memmove(room_at_, room_at_ + next, held_ - next);
  }
  held_ -= next;
  block_at_ = 0;
  p_ = room_at_;
  psize_ = 0;  // the bytes of the block before are gone
  while (held_ < kBlockSize) {
    const std::size_t got = f_->ReadAhead(p_ + held_, room_ - held_, kBlockSize - held_);
    if (got == 0) break;
    held_ += got;
  }
  return std::min(held_, kBlockSize);
}

// A CR LF is marked at its CR when both bytes lie among the valid ones; a CR as the last
// valid byte is no line end (yet), and bytes behind psize_ count for nothing.
void TFile::MarkLineEnds() { MarkBlock(heads_wanted_); }

void TFile::MarkBlock(bool heads) {
  static const LineMarker mark = FastestLineMarker();
  mark(p_, psize_, heads ? &heads_of_ : nullptr, {ends_.get(), heads_.get()});
  FindLastEnd();
}

void TFile::FindLastEnd() {
  const std::size_t words = (psize_ + kWordBits - 1) / kWordBits;
  last_end_ = kNoEnd;
  for (std::size_t w = words; w-- > 0;) {
    if (ends_[w] != 0) {
      last_end_ = w * kWordBits + kWordBits - 1 -
                  static_cast<std::size_t>(std::countl_zero(ends_[w]));
      break;
    }
  }
}

bool TFile::ReadLineStartingWithFromHere(std::string_view& line, std::string_view a,
                                         std::string_view b) {
  const LineHeads wanted{static_cast<unsigned char>(a[0]), static_cast<unsigned char>(b[0])};
  std::string_view l;
  for (;;) {
    if (open_ && !eof_ && pos_ < psize_) {
      if (!heads_wanted_ || !(heads_of_ == wanted)) {
        heads_of_ = wanted;
        heads_wanted_ = true;
        MarkLineEnds();
      }
      if (FindInBlock(line, a, b)) return true;
    }
    // The block's first line, or one that goes on in the next block: read whole and tested.
    if (!ReadLine(l)) return false;
    if (l.starts_with(a) || l.starts_with(b)) {
      line = l;
      return true;
    }
  }
}

std::size_t TFile::NextLineEnd() const {
  const std::size_t words = (psize_ + kWordBits - 1) / kWordBits;
  std::size_t w = pos_ / kWordBits;
  if (w >= words) return psize_;
  std::uint64_t bits = ends_[w] & (~std::uint64_t{0} << (pos_ % kWordBits));
  while (bits == 0) {
    if (++w == words) return psize_;
    bits = ends_[w];
  }
  return w * kWordBits + static_cast<std::size_t>(std::countr_zero(bits));
}

bool TFile::ReadLn(std::string& s) {
  std::string_view line;
  if (!ReadLine(line)) return false;
  s.assign(line.data(), line.size());
  return true;
}

bool TFile::ReadLineFromHere(std::string_view& line) {
  if (!open_) throw RunError(103, "read " + name_);
  if (eof_) return false;  // everything has been delivered
  if (pos_ >= kBlockSize) ReloadFullBlock();
  if (psize_ == 0) {
    eof_ = true;
    return false;
  }
  const std::size_t end = NextLineEnd();
  if (end < psize_) {
    line = std::string_view(reinterpret_cast<const char*>(p_) + pos_,
                            std::min(end - pos_, kMaxLine));
    pos_ = end + 2;  // past the LF, also when the line was cut
  } else {
    line = ReadAcrossBlocks(psize_ - pos_);
  }
  eof_ = psize_ < kBlockSize && pos_ >= psize_;
  return true;
}

// The line holds the last `avail` bytes of the block and goes on in the next one. A CR at the
// block's end and an LF at the next block's start end it; a block without CR LF belongs to
// the line as a whole, and the search goes on in the block after it.
std::string_view TFile::ReadAcrossBlocks(std::size_t avail) {
  join_.assign(reinterpret_cast<const char*>(p_) + pos_, std::min(avail, kMaxLine));
  std::size_t length = avail;  // of the whole line so far, before cutting
  for (;;) {
    const bool ends_with_cr = p_[psize_ - 1] == '\r';
    ReloadFullBlock();
    if (psize_ == 0) return join_;  // the data ended without CR LF: this is the last line
    if (ends_with_cr && p_[0] == '\n') {
      if (length <= kMaxLine) join_.pop_back();  // the CR is in the line only if it was not cut
      pos_ = 1;
      return join_;
    }
    const std::size_t end = NextLineEnd();
    if (end < psize_) {
      AppendCapped(join_, p_, end);
      pos_ = end + 2;
      return join_;
    }
    AppendCapped(join_, p_, psize_);
    length += psize_;
  }
}

void TFile::Close() {
  if (!open_) return;
  open_ = false;
  std::unique_ptr<File> f = std::move(f_);
  read_at_ = nullptr;
  storage_.reset();
  p_ = nullptr;
  room_at_ = nullptr;
  room_ = held_ = block_at_ = 0;
  ends_.reset();
  heads_.reset();
  charge_.reset();
  if (f) f->Close();  // a reader of ranges has no file of its own
}

}  // namespace nachspur
