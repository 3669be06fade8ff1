// The ABS: line texts of a buffer, each with the person ParseSender reads from it.
#include "scanner/sender_memo.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "persondata/address.h"

#include "scanner/memo_text.h"

namespace nachspur {

// Each text has an entry of one cache line in an open-addressing table, its bytes beside
// the person's address and name and the result, for up to kMaxTexts different texts; texts
// beyond those, and longer ones, are read by ParseSender each time. ParseSender fills the
// rest of the person the same for every text (no program, a code of NULs, status 0), so the
// entry keeps only the fields a text decides. A fast path beside ParseSender (`make
// bench`: the micro-benchmark BM_SenderMemo and the "poll buffer ... MB, 14400 senders" rows).
class SenderMemo::Table {
 public:
  bool Parse(std::string_view text, TPerson& AdrP) {
    if (text.size() > kMaxText) return ParseSender(text, AdrP);
    const std::uint64_t h = memo_text::Hash(text);
    const Entry& e = entries_[Find(h, text)];
    if (e.length == 0) return Insert(h, text, AdrP);
    AdrP = TPerson{};
    AdrP.Adresse = e.address;
    AdrP.Name = e.name;
    return e.ok;
  }

 private:
  // A text not seen before: read, and kept while there is room. Out of line, so that the
  // lookup of a text seen before stays a short function.
  [[gnu::noinline]] bool Insert(std::uint64_t h, std::string_view text, TPerson& AdrP) {
    if (used_ >= kMaxTexts) return ParseSender(text, AdrP);
    if ((used_ + 1) * 4 > entries_.size() * 3) Grow();
    Entry& e = entries_[Find(h, text)];
    e.ok = ParseSender(text, AdrP);
    e.address = AdrP.Adresse;
    e.name = AdrP.Name;
    e.length = static_cast<std::uint8_t>(text.size() + 1);
    std::memcpy(e.text, text.data(), text.size());
    ++used_;
    return e.ok;
  }

  // As the MAILER memo's table: small at first, doubled when three quarters full.
  static constexpr std::size_t kFirstEntries = 256;
  static constexpr std::size_t kEntries = 32768;
  static constexpr std::size_t kMaxTexts = kEntries / 4 * 3;
  struct alignas(64) Entry {
    std::uint8_t length = 0;  // of the text, plus one; 0: free
    bool ok = false;
    TAdresse address;
    std::array<char, kNameLen> name;
    char text[64 - 2 - sizeof(TAdresse) - kNameLen];
  };
  static_assert(sizeof(Entry) == 64);
  static constexpr std::size_t kMaxText = sizeof(Entry::text);

  std::size_t Find(std::uint64_t h, std::string_view text) const {
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Entry& e = entries_[i];
      if (e.length == 0 ||
          (e.length == text.size() + 1 && memo_text::Same(e.text, text.data(), text.size()))) {
        return i;
      }
    }
  }

  void Grow() {
    std::vector<Entry> old(entries_.size() * 2);
    old.swap(entries_);
    for (const Entry& e : old) {
      if (e.length == 0) continue;
      const std::string_view text(e.text, e.length - 1u);
      entries_[Find(memo_text::Hash(text), text)] = e;
    }
  }

  std::vector<Entry> entries_ = std::vector<Entry>(kFirstEntries);
  std::size_t used_ = 0;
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
