// The rule of the search that depends on where the records are held.
#include "scanner/conflict_finder.h"

#include "scanner/person_store.h"

namespace nachspur {

bool KnownRecordChanged(const PersonStore& store, const TPerson& A, const TPerson& R) {
  if (store.is_cache()) return A.Mailer != R.Mailer || A.MailerC != R.MailerC;
  return R.Mailer != MNone && A.Mailer == MNone;
}

}  // namespace nachspur
