// MakePerson and AdrString: a recognised sender's address prints and parses back to the
// same four words, and the name field is always 20 upper-case, blank-filled bytes. An
// "ABS:" line's reading of the same text gives what its plain reading gives.
#include <cstdint>
#include <string>

#include "base/text.h"

#include "persondata/address.h"

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 255));
  nachspur::TPerson fast, plain;
  FUZZ_CHECK(nachspur::ParseSender(text, fast) == nachspur::ParseSenderPlain(text, plain));
  FUZZ_CHECK(fast == plain);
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
