// The reading of "ABS:" line texts for one buffer, kept per text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "persondata/person.h"

namespace nachspur {

// ParseSender for one buffer: a buffer's senders come back with each of their messages, and
// the reading of a text depends on the text alone, so each text's person and result are kept
// and a text seen before costs a lookup.
class SenderMemo {
 public:
  // The first `warm_up` texts are read by ParseSender alone; the memo keeps texts from then on.
  explicit SenderMemo(std::uint64_t warm_up = 0);
  ~SenderMemo();
  SenderMemo(const SenderMemo&) = delete;
  SenderMemo& operator=(const SenderMemo&) = delete;

  // What ParseSender(text, AdrP) gives, with AdrP the same afterwards.
  bool Parse(std::string_view text, TPerson& AdrP);

 private:
  class Table;
  std::uint64_t plain_left_;
  std::unique_ptr<Table> table_;  // made when the warm-up ends
};

}  // namespace nachspur
