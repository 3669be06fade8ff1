// Sender texts name@a:b/c.d to person records and back, and address comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "persondata/person.h"

namespace nachspur {

// Fills `AdrP` from a sender text; true when the name is not empty and all four numbers are
// valid (decimal or $hex, optional sign, leading blanks, 0..65535). `AdrP` is cleared first.
bool MakePerson(std::string_view AdrS, TPerson& AdrP);

// The same as MakePerson(TRIM(text)), with `AdrP` the same afterwards: an "ABS:" line's
// sender read in one pass wherever TRIM would collapse nothing.
bool ParseSender(std::string_view text, TPerson& AdrP);

// ParseSender without its one-pass reading of the common form "name@z:n/b.p": strips the
// text, collapses it through TRIM where it has to, and reads each number where it is found.
// The same result as ParseSender for every text.
bool ParseSenderPlain(std::string_view text, TPerson& AdrP);

// Writes `s` trimmed, blank-filled or cut to i + 1 characters and upper-cased into `a`.
void StringArray(std::string_view s, char* a, int i);

// "net:zone/box.point", cut to 20 characters.
std::string AdrString(const TAdresse& a);

inline bool AdresseGleich(const TAdresse& A, const TAdresse& B) { return A == B; }

}  // namespace nachspur
