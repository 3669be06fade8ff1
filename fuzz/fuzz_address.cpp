// MakePerson and AdrString: a recognised sender's address prints and parses back to the
// same four words, and the name field is always 20 upper-case, blank-filled bytes. An
// "ABS:" line's reading of the same text gives what its plain reading gives, and so does a
// buffer's memo of the texts, for each of the input's lines read twice in turn.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

#include "persondata/address.h"

#include "scanner/sender_memo.h"

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 255));
  nachspur::TPerson fast, plain;
  FUZZ_CHECK(nachspur::ParseSender(text, fast) == nachspur::ParseSenderPlain(text, plain));
  FUZZ_CHECK(fast == plain);
  {
    nachspur::SenderMemo memo;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t at = 0; at <= all.size();) {
        const std::size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view line = all.substr(at, std::min<std::size_t>(end - at, 251));
        nachspur::TPerson kept, read;
        kept.Status = 7;  // the memo overwrites what the person held, as ParseSender does
        FUZZ_CHECK(memo.Parse(line, kept) == nachspur::ParseSender(line, read));
        FUZZ_CHECK(kept == read);
        at = end + 1;
      }
    }
  }
  nachspur::TPerson p;
  if (!nachspur::MakePerson(text, p)) return 0;
  FUZZ_CHECK(p.Name[0] != ' ');
  for (char c : p.Name) FUZZ_CHECK(nachspur::Upper(static_cast<unsigned char>(c)) == static_cast<unsigned char>(c));
  FUZZ_CHECK(p.Mailer == nachspur::MNone && p.Status == 0);
  std::string printed = nachspur::AdrString(p.Adresse);
  FUZZ_CHECK(printed.size() <= 20);
  nachspur::TPerson again;
  if (printed.size() < 20) {  // a text of 20 may have been cut
    FUZZ_CHECK(nachspur::MakePerson("X@" + printed, again));
    FUZZ_CHECK(again.Adresse == p.Adresse);
  }
  return 0;
}
