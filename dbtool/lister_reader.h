// The lister's text reader: one 16384-byte buffer over a file, read line by line forwards,
// seekable to any offset, and able to step back to the previous line by scanning the buffer
// backwards, so that moving up never rereads the file from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace nachspur {

inline constexpr std::size_t BufSize = 16384;
// Percentage of the buffer size by which ReadPrevLn loads an earlier block.
inline constexpr int Loadpart = 80;
// Longest line delivered; the rest of a longer line is skipped.
inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr unsigned char kCtrlZ = 26;

class ListerReader {
 public:
  // Reads `f` from its current position; nothing is loaded yet. `f` must outlive the reader.
  explicit ListerReader(File& f);

  // The next line without its line end, at most 255 bytes. Only CR LF ends a line; a lone
  // CR or LF is part of it. The text ends at the end of the file or at a Ctrl-Z byte; there
  // `line` becomes empty and the reader stays where it is.
  void ReadLn(std::string& line);
  // True when no byte is left before the end of the file or a Ctrl-Z byte.
  bool Eof();
  // The next byte; Ctrl-Z at the end of the file.
  unsigned char ReadChar();

  // File offset of the next byte to be read.
  std::int64_t TextPos() const { return handle_pos_ - static_cast<std::int64_t>(BufEnd) +
                                        static_cast<std::int64_t>(BufPos); }
  // Places the reader so that the next byte read is the one at `target` (0 or more). Inside
  // the loaded block this touches no file; otherwise it loads the block that has `target`
  // `rel_target_buf_pos` percent into it.
  void TextSeekPos(std::int64_t target, int rel_target_buf_pos);
  // Length of the file in bytes; the position is unchanged.
  std::int64_t TextSize();
  // From the start of a line, moves to the start of the previous line (the file start stays
  // where it is). Earlier blocks are loaded as the backward scan needs them, each one
  // reaching Loadpart percent of a buffer further back.
  void ReadPrevLn();

  // Number of block reads from the file so far (also those that found no more data).
  std::uint64_t reads() const { return reads_; }

 private:
  // Loads the block that follows the handle's position; false when the file has no more.
  bool LoadNext();
  // Loads the block that begins at `begin`.
  void LoadAt(std::int64_t begin);

  File& f_;
  std::vector<unsigned char> Buffer;
  std::size_t BufPos = 0;  // next unread byte in Buffer
  std::size_t BufEnd = 0;  // valid bytes in Buffer
  std::int64_t handle_pos_;  // the file's own position: just after the loaded block
  std::uint64_t reads_ = 0;
};

}  // namespace nachspur
