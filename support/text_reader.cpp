// Reads the text files that people edit: CR LF or LF ends a line, Ctrl-Z ends the text.
#include "support/text_reader.h"

namespace nachspur {
namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr char kCtrlZ = '\x1A';

}  // namespace

bool TextReader::Fill() {
  if (ended_ || !f_) return false;
  buf_.resize(kBlockSize);
  std::size_t n = f_->Read(buf_.data(), buf_.size());
  buf_.resize(n);
  pos_ = 0;
  if (n == 0) ended_ = true;
  return n > 0;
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

}  // namespace nachspur
