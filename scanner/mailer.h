// Recognition of the mail program and its registration code in a "MAILER:" header line.
#pragma once

#include <string_view>

#include "persondata/person.h"

namespace nachspur {

// Applies the header line `s` to `Pers`: the first of the seven built-in patterns that
// matches decides; an accepted code sets Mailer and overwrites the first characters of
// MailerC, a rejected one changes nothing, and a line matching no pattern sets Mailer to
// MNone and keeps MailerC.
// Effects are kept per line text, so a line seen before costs a lookup.
void IsMailer(std::string_view s, TPerson& Pers);
// The same, evaluated afresh every time.
void IsMailerUncached(std::string_view s, TPerson& Pers);

}  // namespace nachspur
