// Reads the text files that people edit: a byte-order mark is skipped, CR LF or LF ends a
// line, Ctrl-Z ends the text.
#include "common/text_reader.h"

#include <algorithm>

#include "base/cp437.h"

namespace nachspur {
namespace {

constexpr std::size_t kReadSize = 4096;
constexpr char kCtrlZ = '\x1A';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

bool TextReader::Fill() {
  if (ended_ || !f_) return false;
  buf_.resize(kReadSize);
  std::size_t n = f_->Read(buf_.data(), buf_.size());
  buf_.resize(n);
  pos_ = 0;
  if (!started_) {
    started_ = true;
    if (std::string_view(buf_).starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
  }
  if (n == 0) {
    ended_ = true;
  } else if (pos_ >= n) {
    return Fill();  // the block held only the mark
  }
  return !ended_;
}

bool TextReader::AtEnd() {
  if (ended_) return true;
  if (pos_ >= buf_.size() && !Fill()) return true;
  if (buf_[pos_] == kCtrlZ) ended_ = true;
  return ended_;
}

bool TextReader::ReadLine(std::string& line) {
  line.clear();
  if (AtEnd()) return false;
  // A CR is held back until the next byte shows whether it belongs to a CR LF line end.
  bool pending_cr = false;
  auto keep = [&](char c) {
    if (line.size() < max_line_) line.push_back(c);
  };
  while (!AtEnd()) {
    char c = buf_[pos_++];
    if (c == '\n') return true;
    if (pending_cr) keep('\r');
    pending_cr = c == '\r';
    if (!pending_cr) keep(c);
  }
  if (pending_cr) keep('\r');  // a lone CR before the end of the text is data
  return true;
}

std::string EditedLineToCp437(std::string_view raw) {
  bool ascii = std::ranges::all_of(raw, [](char c) { return (c & 0x80) == 0; });
  return !ascii && IsValidUtf8(raw) ? Utf8ToCp437(raw) : std::string(raw);
}

}  // namespace nachspur
