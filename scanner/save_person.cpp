// SavePerson: a sender is checked against the EXCLUDE and FAKE lists and the database, its
// findings are handed to the outputs, and the person is appended or its record rewritten.
#include "scanner/save_person.h"

#include <vector>

#include "base/run_error.h"

#include "persondata/address.h"
#include "persondata/config.h"

#include "scanner/conflict_finder.h"
#include "scanner/finding.h"
#include "scanner/known_senders.h"
#include "scanner/person_store.h"
#include "scanner/store_lines.h"

namespace nachspur {
namespace {

// The findings of a sender who is new or whose record changed: the line of a shared code
// names a FAKE match itself; otherwise the match is a finding of its own.
std::vector<Finding> FindingsOf(const Registration& r, const TPerson& A, bool fake,
                                const SearchOutcome& s) {
  std::vector<Finding> found;
  if (r.cfg.Adresse && s.conflict && AdresseGleich(A.Adresse, s.D2.Adresse)) {
    found.push_back({FindingKind::kSameAddress, A, &s.D2});
    if (fake) found.push_back({FindingKind::kKnownFake, A});
  } else if (r.cfg.Mailer && s.conflict && A.Mailer != MNone && SameCode(A, s.D2)) {
    Finding& f = found.emplace_back(Finding{FindingKind::kSameCode, A});
    f.fake = fake;
    // The earlier holders of the code are listed from a cache only.
    if (r.store.is_cache()) {
      for (std::int64_t n : r.finder.SameCode(r.store, A)) {
        f.holders.push_back(r.store.Get(static_cast<PersonStore::Position>(n)));
      }
    }
  } else if (fake) {
    found.push_back({FindingKind::kKnownFake, A});
  }
  return found;
}

// A new sender is appended, a known one whose record changed rewritten; the store writes the
// record to the database file as well. False where a cache could not take the new sender.
// A rewrite goes only to a record found at A's own address, whose address and name it keeps
// (the memo of known senders relies on that).
bool Store(PersonStore& store, const TPerson& A, const SearchOutcome& s) {
  if (!s.Erfasst) return store.Append(A);
  if (s.AdrChanged) store.Put(static_cast<PersonStore::Position>(s.DBPos), A);
  return true;
}

}  // namespace

void RegisterInFull(const Registration& r, const TPerson& A, const KnownSenders::Key* key) {
  if (ExcludeMatches(r.cfg.Exclude, A)) {
    if (key != nullptr) r.known->RememberExcluded(*key);
    return;
  }
  const SearchOutcome s = r.finder.Search(r.store, r.cfg, A);
  // Known and unchanged: nothing is found or written, whatever the FAKE list or a conflict
  // would say, and a repeat comes out the same while the memo's conditions hold.
  if (s.Erfasst && !s.AdrChanged) {
    if (key != nullptr) r.known->RememberIdentified(r.store, *key, s.DBPos);
    return;
  }
  const bool fake = A.Mailer != MNone && FakeMatches(r.cfg.Fake, A);
  // A conflicting record or a FAKE match, reported where the sender is new or changed.
  const bool faker = fake || s.conflict;
  std::vector<Finding> found;
  if (faker && (!s.Erfasst || s.AdrChanged)) found = FindingsOf(r, A, fake, s);
  // The findings reach the body file before the person is stored: a rerun after a crash
  // knows the person, so this body is the only place its findings are still found. The two
  // are one step for a terminating signal, which therefore never leaves a finding whose
  // person was not stored (the rerun would find it again); the console lines came before.
  // A sender without findings needs no step: its record write is one by itself.
  bool taken;
  if (found.empty()) {
    taken = Store(r.store, A, s);
  } else {
    for (const Finding& f : found) r.findings.Add(f);
    const SignalStep step(r.os);
    r.findings.WriteThrough();
    try {
      taken = Store(r.store, A, s);
    } catch (const RunError&) {
      r.findings.TakeBack();
      throw;
    }
  }
  if (!taken) ReportCacheFull(r.console);
}

}  // namespace nachspur
