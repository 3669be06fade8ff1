// Recognition of the mail program and its registration code in a "MAILER:" header line.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "persondata/config.h"
#include "persondata/person.h"

namespace nachspur {

// Applies the header line `s` to `Pers`: the first of the built-in patterns, one for each of
// the kMailPrograms mail programs, that matches decides; a line that none of them matches is
// tested against the configuration's MUSTER patterns `muster` in their order, and the first
// of those that matches decides with the steps and the test of its program's row (entries of program MNone are unused). An
// accepted code sets Mailer and overwrites the first characters of MailerC, a rejected one
// changes nothing, and a line matching no pattern sets Mailer to MNone and keeps MailerC.
void IsMailer(std::string_view s, TPerson& Pers, const std::vector<TMusterList>& muster = {});

// IsMailer for one run: the effect of each line text is kept, so a line seen before costs a
// lookup. A line's effect depends on the MUSTER patterns as well as on its text, so a memo
// holds a copy of one configuration's patterns and serves the run that read them.
class MailerMemo {
 public:
  // The first `warm_up` lines are recognised without the memo, which keeps lines from then on.
  explicit MailerMemo(const std::vector<TMusterList>& muster = {}, std::uint64_t warm_up = 0);
  ~MailerMemo();
  MailerMemo(const MailerMemo&) = delete;
  MailerMemo& operator=(const MailerMemo&) = delete;

  void IsMailer(std::string_view s, TPerson& Pers);

 private:
  class Table;
  std::unique_ptr<Table> table_;
};

}  // namespace nachspur
