// The block-buffered line reader of message buffers: 32768-byte blocks, CR LF line ends,
// lines cut to 255 characters.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_classes.h"
#include "base/outcome.h"

#include "platform/platform.h"

namespace nachspur {

class Console;

// The bytes read from the file at a time, and the reader's buffer: the lines are split in it.
inline constexpr std::size_t kBlockSize = 32768;
inline constexpr std::size_t kMaxLine = 255;
// The bytes a reader of a file on a disk asks for in one read call once it has read
// kReadAheadFrom whole blocks of it: several blocks, which it then takes one by one as if
// each had been read on its own. A shorter file is read a block a call: for it the larger
// room's pages cost more than the calls it saves.
inline constexpr std::size_t kReadAhead = 8 * kBlockSize;
inline constexpr std::size_t kReadAheadFrom = 128;

class TFile {
 public:
  TFile(Platform& os, Console& console) : os_(os), console_(console) {}
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Allocates the buffer and opens `name`; true when the file is open (the buffer is kept
  // only then). With less than 32768 bytes of free memory prints "Nicht genügend Speicher
  // frei um Datei zu öffnen..." and gives Exit 1, with nothing allocated or opened.
  OrExit<bool> Reset(const std::string& name);
  // As Reset, for a file that is known to exist: one that cannot be opened throws the
  // open's RunError (5 at "open NAME" for a file without read permission) instead of
  // leaving the reader closed.
  OrExit<bool> ResetOrThrow(const std::string& name);
  // Delivers the next line into `s` and returns true, or sets eof and returns false
  // (leaving `s` unchanged); once eof is set every further call returns false. eof becomes
  // known only after a block shorter than 32768 bytes: with a file whose length is a multiple
  // of 32768 and that ends with CR LF, the call after the last line is the one that returns
  // false. On a reader that is not open throws RunError 103; read errors throw.
  bool ReadLn(std::string& s);
  // The same line as ReadLn, under the same eof rule, as a view that stays valid until the
  // next call: into the block when the line lies within it, else into a buffer of the
  // reader's own. Leaves `line` unchanged when it returns false.
  bool ReadLine(std::string_view& line) {
    // The common case inline: the line ends within the next two words of the block's marks.
    if (open_ && !eof_ && pos_ < psize_) {
      const std::size_t w = pos_ / 64;
      std::uint64_t bits = ends_[w] & (~std::uint64_t{0} << (pos_ % 64));
      std::size_t base = w * 64;
      if (bits == 0 && base + 64 < psize_) {
        bits = ends_[w + 1];
        base += 64;
      }
      if (bits != 0) {
        const std::size_t end = base + static_cast<std::size_t>(std::countr_zero(bits));
        line = std::string_view(reinterpret_cast<const char*>(p_) + pos_,
                                std::min(end - pos_, kMaxLine));
        pos_ = end + 2;
        eof_ = psize_ < kBlockSize && pos_ >= psize_;
        return true;
      }
    }
    return ReadLineFromHere(line);
  }
  // The next line that begins with `a` or `b` (neither empty), under the eof rule of
  // ReadLine: the lines before it are passed over as if read, and `line` is left unchanged
  // when it returns false. Within a block the lines are passed over through a bitmap of the
  // places where a line begins with the first byte of either prefix, in one loop from one
  // such place to the next, without a call per line; the line that goes on in the next
  // block is read and tested as ReadLine delivers it.
  bool ReadLineStartingWith(std::string_view& line, std::string_view a, std::string_view b) {
    if (open_ && !eof_ && pos_ < psize_ && heads_wanted_ &&
        heads_of_ == LineHeads{static_cast<unsigned char>(a[0]), static_cast<unsigned char>(b[0])} &&
        FindInBlock(line, a, b)) {
      return true;
    }
    return ReadLineStartingWithFromHere(line, a, b);
  }
  // Closes the file and releases the buffer, if open.
  void Close();

  // --- Byte ranges of a file another reader has open, read beside it ---
  // Reads up to `n` bytes at a position of that file (File::ReadAt of its open file).
  using ReadAtFn = std::function<std::size_t(void* buf, std::size_t n, std::uint64_t pos)>;
  // The end of a range that reads on to the end of the file, however long it is by then.
  static constexpr std::uint64_t kToEnd = ~std::uint64_t{0};
  // Makes this reader one of byte ranges, whose blocks come from `read_at`: the buffer is
  // allocated and charged here, and nothing is delivered until a range is set.
  void OpenRanges(ReadAtFn read_at);
  // From here on delivers the lines of the bytes [first, end) under the rules of a file of
  // those bytes; `first` must be a line start (0 or behind a CR LF). The blocks are the
  // file's own 32768-byte blocks: the one that holds `first` is read whole and the lines
  // begin inside it, and the one that holds `end` is read whole and cut there, so that a
  // range's reads fail where a reading of the whole file fails. read_bytes_without_cr
  // tells of the bytes of every range this reader was given.
  void ReadRange(std::uint64_t first, std::uint64_t end);
  // The open file, for reads at positions beside this reader.
  File& file() { return *f_; }
  // Counts the bytes `other` read as read here too (read_bytes_without_cr).
  void CountBytesReadBy(const TFile& other) {
    read_bytes_ = read_bytes_ || other.read_bytes_;
    read_cr_ = read_cr_ || other.read_cr_;
  }

  bool eof() const { return eof_; }
  bool is_open() const { return open_; }
  // True when the open file is a file on a disk (not a pipe or a device).
  bool is_regular() const { return open_ && f_->IsRegular(); }
  // The open file's length in bytes (0 when none is open).
  std::uint64_t size() const { return open_ ? f_->Size() : 0; }
  // True when the bytes read since Reset are not none and hold no CR at all: a file with
  // LF line ends, which reads as one long line. Kept after Close.
  bool read_bytes_without_cr() const { return read_bytes_ && !read_cr_; }

 private:
  // ReadLine where its inline part cannot deliver: loads the next block where this one is
  // used up, and joins a line that goes on in the next block.
  bool ReadLineFromHere(std::string_view& line);
  OrExit<bool> Reset(const std::string& name, bool throw_if_unopenable);
  // Reads up to one block from the file's position; psize_ tells how many bytes came.
  void ReloadFullBlock();
  // ReloadFullBlock's block of a file on a disk: the next block of those held, which are read
  // kReadAhead bytes a call once the file has shown kReadAheadFrom whole blocks; returns its
  // bytes.
  std::size_t NextHeldBlock();
  // Makes storage_ room_at_ + `room` + kMarkSlack bytes long, zero-filled, with p_ at room_at_.
  void Allocate(std::size_t room);
  // The block's room, its marks and the line buffer of an opened reader, and its charge.
  void MakeBuffers();
  static constexpr std::size_t kPageSize = 4096;
  // ReloadFullBlock's read of a range's next block: its valid bytes, and in `skip` the
  // bytes of the block before the range's first line.
  std::size_t LoadRangeBlock(std::size_t& skip);
  // Marks the CR of every CR LF that lies wholly within the block's psize_ bytes.
  void MarkLineEnds();
  // The CR of the first marked CR LF at or after pos_, or psize_ when there is none.
  std::size_t NextLineEnd() const;
  std::string_view ReadAcrossBlocks(std::size_t avail);
  // Marks the line ends and, with `heads`, the line starts that may begin a prefix.
  void MarkBlock(bool heads);
  // The block's last marked CR LF, into last_end_.
  void FindLastEnd();
  // ReadLineStartingWith where the block's marks are not made for these prefixes or do not
  // hold the line: marks them, reads the line that goes on in the next block and tests it.
  bool ReadLineStartingWithFromHere(std::string_view& line, std::string_view a,
                                    std::string_view b);

  // Whether a line of the block begins with `text`: its first eight bytes are compared in
  // one masked load of eight bytes (the block has kMarkSlack bytes behind it, so the load
  // stays in its storage, and bytes behind the line are told apart by the line's length).
  class PrefixTest {
   public:
    explicit PrefixTest(std::string_view text) : size_(text.size()), text_(text.data()) {
      // Built byte by byte, so that a constant text gives constant pattern and mask.
      for (std::size_t i = 0; i < size_ && i < 8; ++i) {
        const unsigned shift =
            std::endian::native == std::endian::little ? 8 * i : 56 - 8 * i;
        pattern_ |= std::uint64_t{static_cast<unsigned char>(text[i])} << shift;
        mask_ |= std::uint64_t{0xff} << shift;
      }
    }
    // The bytes at `p` (at least eight of them readable) may begin with the text.
    bool MayBegin(const unsigned char* p) const {
      std::uint64_t v;
      std::memcpy(&v, p, sizeof v);
      return ((v ^ pattern_) & mask_) == 0;
    }
    // The line of `len` bytes (before cutting) at `p`, of which MayBegin holds, begins with
    // the text.
    bool Begins(const unsigned char* p, std::size_t len) const {
      if (len < size_ || size_ > kMaxLine) return false;
      return size_ <= sizeof pattern_ || std::memcmp(p + 8, text_ + 8, size_ - 8) == 0;
    }

   private:
    std::size_t size_;
    const char* text_;
    std::uint64_t pattern_ = 0;
    std::uint64_t mask_ = 0;
  };

  // The first set bit at or after `from` among the `words` words of `marks`, or kNoMark.
  static constexpr std::size_t kNoMark = ~std::size_t{0};
  static std::size_t NextMark(const std::uint64_t* marks, std::size_t words, std::size_t from) {
    std::size_t w = from / 64;
    if (w >= words) return kNoMark;
    std::uint64_t bits = marks[w] & (~std::uint64_t{0} << (from % 64));
    while (bits == 0) {
      if (++w == words) return kNoMark;
      bits = marks[w];
    }
    return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }

  // From the line start pos_ (within the block, whose heads are marked for `a` and `b`), the
  // next line of the block that begins with `a` or `b` and ends in it: delivered into
  // `line`, true. Otherwise false, with pos_ at the first line that may begin with either
  // and goes on in the next block (it is joined before it is tested), or else passed over to
  // the start of the block's last line. One loop from one marked line start to the next:
  // the first bytes are compared in place, and only a line that may match has its end looked
  // up in the ends marks (`make bench`: the micro-benchmark BM_TFileByPrefix, beside
  // BM_TFileByPrefixPlain, every line read and tested).
  bool FindInBlock(std::string_view& line, std::string_view a, std::string_view b) {
    const PrefixTest ta(a), tb(b);
    const std::size_t words = (psize_ + 63) / 64;
    const std::uint64_t* const heads = heads_.get();
    // The line at pos_ is not marked when no CR LF of the block stands before it; every
    // other line start the heads do not mark begins with neither prefix.
    std::size_t c = pos_;
    if (p_[c] != heads_of_.a && p_[c] != heads_of_.b) c = NextMark(heads, words, c + 1);
    for (; c != kNoMark; c = NextMark(heads, words, c + 1)) {
      const unsigned char* const at = p_ + c;
      const bool may_a = ta.MayBegin(at), may_b = tb.MayBegin(at);
      if (!may_a && !may_b) continue;
      const std::size_t end = NextMark(ends_.get(), words, c);
      if (end == kNoMark) {  // the line goes on in the next block
        pos_ = c;
        return false;
      }
      const std::size_t len = end - c;
      if ((may_a && ta.Begins(at, len)) || (may_b && tb.Begins(at, len))) {
        line = std::string_view(reinterpret_cast<const char*>(at), std::min(len, kMaxLine));
        pos_ = end + 2;
        eof_ = psize_ < kBlockSize && pos_ >= psize_;
        return true;
      }
    }
    // No line start of the block is left that may match: the lines up to its last CR LF are
    // passed over, and the line behind it, which goes on in the next block, is left to read.
    if (last_end_ != kNoMark && last_end_ >= pos_) {
      pos_ = last_end_ + 2;
      eof_ = psize_ < kBlockSize && pos_ >= psize_;
    }
    return false;
  }

  Platform& os_;
  Console& console_;
  std::unique_ptr<File> f_;
  // The block, with kMarkSlack bytes behind it that the marking may read (they hold zeros or
  // whatever an earlier block left there).
  std::unique_ptr<unsigned char[]> storage_;
  unsigned char* p_ = nullptr;
  // A file on a disk is read room_ bytes a call into storage_ from room_at_ on, the first page
  // boundary in it: held_ bytes of the room came from the file, and the block p_ lies at
  // block_at_ among them (the bytes behind it are its slack). A pipe, a device and a reader
  // of ranges read one block at a time into room for one.
  unsigned char* room_at_ = nullptr;
  std::size_t room_ = 0;
  std::size_t held_ = 0;
  std::size_t block_at_ = 0;
  std::size_t whole_blocks_ = 0;  // read since Reset, counted up to kReadAheadFrom
  // One bit per byte of the block: set at each CR followed by LF. Kept beside the block,
  // so a line's end costs a bit scan instead of a byte search (`make bench`: the
  // micro-benchmark BM_TFileReadLine).
  std::unique_ptr<std::uint64_t[]> ends_;
  // One bit per byte of the block: set at a line start (behind a marked CR LF) whose first
  // byte is one of heads_of_. Made with the line ends, in the same pass over
  // the bytes, once a reading by prefix asked for it, so that the scan passes over the lines
  // that are neither "ABS:" nor "MAILER:" without looking at them (`make bench`: "scan
  // 1000 MB, 14000 cached persons vs grep -c").
  std::unique_ptr<std::uint64_t[]> heads_;
  LineHeads heads_of_{};
  bool heads_wanted_ = false;
  std::size_t last_end_ = 0;  // the CR of the block's last marked CR LF, or ~0 for none
  std::string join_;  // a line that goes on in the next block, cut to kMaxLine
  MemoryCharge charge_;
  std::string name_;
  std::size_t pos_ = 0;    // 0-based index of the next byte; kBlockSize: load a block
  std::size_t psize_ = 0;  // valid bytes in p_
  bool eof_ = false;
  bool open_ = false;
  bool read_bytes_ = false;  // a block read since Reset brought bytes
  bool read_cr_ = false;     // ... and one of them was a CR
  // A reader of ranges (OpenRanges): where its blocks come from, the position of the next
  // block to load, and the range's first line and end.
  ReadAtFn read_at_;
  std::uint64_t range_block_ = 0;
  std::uint64_t range_first_ = 0;
  std::uint64_t range_end_ = 0;
};

}  // namespace nachspur
