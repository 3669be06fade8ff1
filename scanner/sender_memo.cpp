// The ABS: line texts of a buffer, each with the person ParseSender reads from it.
#include "scanner/sender_memo.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "persondata/address.h"

#include "scanner/memo_text.h"

namespace nachspur {

// Each text's reading in a memo_text::Table, for up to its kMaxTexts different texts; texts
// beyond those, and longer ones, are read by ParseSender each time. ParseSender fills the
// rest of the person the same for every text (no program, a code of NULs, status 0), so the
// entry keeps only the fields a text decides. A fast path beside ParseSender (`make
// bench`: the micro-benchmark BM_SenderMemo and the "poll buffer ... MB, 14400 senders" rows).
class SenderMemo::Table {
 public:
  bool Parse(std::string_view text, TPerson& AdrP) {
    if (text.size() > Texts::kMaxText) return ParseSender(text, AdrP);
    const std::uint64_t h = memo_text::Hash(text);
    const Reading* r = texts_.Find(h, text);
    if (r == nullptr) return Insert(h, text, AdrP);
    AdrP = TPerson{};
    std::memcpy(&AdrP.Adresse, r->address, sizeof r->address);
    AdrP.Name = r->name;
    return r->ok;
  }

 private:
  // What a text decides, in bytes: the table keeps it unaligned.
  struct Reading {
    unsigned char address[sizeof(TAdresse)];
    std::array<char, kNameLen> name;
    bool ok;
  };
  using Texts = memo_text::Table<Reading>;
  static_assert(Texts::kMaxText == 34);

  // A text not seen before: read, and kept while there is room. Out of line, so that the
  // lookup of a text seen before stays a short function.
  [[gnu::noinline]] bool Insert(std::uint64_t h, std::string_view text, TPerson& AdrP) {
    Reading r;
    r.ok = ParseSender(text, AdrP);
    std::memcpy(r.address, &AdrP.Adresse, sizeof r.address);
    r.name = AdrP.Name;
    texts_.Keep(h, text, r);
    return r.ok;
  }

  Texts texts_;
};

SenderMemo::SenderMemo(std::uint64_t warm_up)
    : plain_left_(warm_up), table_(warm_up == 0 ? std::make_unique<Table>() : nullptr) {}

SenderMemo::~SenderMemo() = default;

bool SenderMemo::Parse(std::string_view text, TPerson& AdrP) {
  if (plain_left_ != 0) [[unlikely]] {
    if (--plain_left_ == 0) table_ = std::make_unique<Table>();
    return ParseSender(text, AdrP);
  }
  return table_->Parse(text, AdrP);
}

}  // namespace nachspur
