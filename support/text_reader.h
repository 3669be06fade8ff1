// Reads the text files that people edit (configuration, foreign list): CR LF or LF ends a
// line, a Ctrl-Z byte ends the text, and a line longer than the reader's limit is cut (the
// rest is skipped).
#pragma once

#include <memory>
#include <string>

#include "support/platform.h"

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
};

}  // namespace nachspur
