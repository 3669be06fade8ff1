// Reads the text files that people edit (configuration, foreign list): a UTF-8 byte-order
// mark at the start is skipped, CR LF or LF ends a line, a Ctrl-Z byte ends the text, and a
// line longer than the reader's limit is cut (the rest is skipped).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace nachspur {

class TextReader {
 public:
  TextReader(std::unique_ptr<File> f, std::size_t max_line)
      : f_(std::move(f)), max_line_(max_line) {}
  // The next line into `line`; false at the end of the text. Read errors throw.
  bool ReadLine(std::string& line);
  bool AtEnd();
  void Close() { if (f_) f_->Close(); }

 private:
  bool Fill();
  std::unique_ptr<File> f_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool ended_ = false;  // the file or a Ctrl-Z has ended the text
  bool started_ = false;  // the first block, which may begin with a byte-order mark, is read
};

// A line of such a file as CP437: a line that is valid UTF-8 and holds non-ASCII characters
// (written in a UTF-8 editor) is converted; an ASCII or CP437 line stays as it is.
std::string EditedLineToCp437(std::string_view raw);

}  // namespace nachspur
