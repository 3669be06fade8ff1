// The plain finder: the search and the statistics as walks over every record of the store,
// in store order, as the rules describe them.
#include "persondata/address.h"
#include "persondata/config.h"

#include "scanner/conflict_finder.h"
#include "scanner/finding.h"
#include "scanner/person_store.h"

namespace nachspur {
namespace {

// Changes bit 0 of Status only, so 6 becomes 7 and then 6 again. The mark lives in the store
// alone, so the store must keep its own copies: where records are read in place, Put would drop
// it.
void SetMark(PersonStore& store, PersonStore::Position k, bool on) {
  TPerson r = store.Get(k);
  r.Status = static_cast<std::uint8_t>(on ? (r.Status | 1) : (r.Status & ~1));
  store.Put(k, r);
}

class Plain : public ConflictFinder {
 public:
  SearchOutcome Search(const PersonStore& store, const ScannerConfig& cfg,
                       const TPerson& A) override {
    SearchOutcome out;
    for (std::int64_t pos = 0; pos < store.count(); ++pos) {
      const TPerson R = store.Get(static_cast<PersonStore::Position>(pos));
      if (AdresseGleich(A.Adresse, R.Adresse)) {
        out.Erfasst = A.Name == R.Name;
        if (!out.Erfasst) {
          out.D2 = R;
          out.conflict = true;
          continue;
        }
        out.AdrChanged = KnownRecordChanged(store, A, R);
        out.DBPos = pos;
        break;
      }
      if (A.Mailer != MNone && nachspur::SameCode(A, R) && cfg.Mailer) {
        out.Erfasst = A.Name == R.Name;
        if (!out.Erfasst) {
          out.D2 = R;
          out.conflict = true;
          continue;
        }
        out.DBPos = pos;
        break;
      }
    }
    return out;
  }

  std::vector<std::int64_t> SameCode(const PersonStore& store, const TPerson& A) override {
    std::vector<std::int64_t> v;
    for (std::int64_t n = 0; n < store.count(); ++n) {
      if (nachspur::SameCode(store.Get(static_cast<PersonStore::Position>(n)), A)) v.push_back(n);
    }
    return v;
  }

  void Statistik(PersonStore& db, const ScannerConfig& cfg,
                 FindingSinks& out) override {
    if (db.count() == 0) return;
    const auto last = static_cast<PersonStore::Position>(db.count() - 1);
    for (PersonStore::Position k = 0; k <= last; ++k) SetMark(db, k, false);
    if (cfg.Adresse) {
      for (PersonStore::Position p = 0; p < last; ++p) {
        const TPerson head = db.Get(p);
        if (head.Status & 1) continue;
        std::vector<TPerson> partners;
        for (PersonStore::Position i = p + 1; i <= last; ++i) {
          const TPerson r = db.Get(i);
          if (!AdresseGleich(r.Adresse, head.Adresse) || r.Name == head.Name) continue;
          SetMark(db, i, true);
          partners.push_back(r);
        }
        if (!partners.empty()) out.Add({GroupFinding::Kind::kSameAddress, head, partners});
      }
    }
    // From 1: the first person is never marked, since marks go only to later partners.
    for (PersonStore::Position k = 1; k <= last; ++k) SetMark(db, k, false);
    if (!cfg.Mailer) return;
    for (PersonStore::Position p = 0; p <= last; ++p) {
      const TPerson head = db.Get(p);
      if (head.Mailer == MNone || (head.Status & 1)) continue;
      const bool fake = FakeMatches(cfg.Fake, head);
      std::vector<TPerson> partners;
      for (PersonStore::Position i = p + 1; i <= last; ++i) {
        const TPerson r = db.Get(i);
        if (!nachspur::SameCode(r, head) || AdresseGleich(r.Adresse, head.Adresse)) continue;
        SetMark(db, i, true);
        partners.push_back(r);
      }
      if (!partners.empty()) out.Add({GroupFinding::Kind::kSharedCode, head, partners, fake});
    }
  }
};

}  // namespace

ConflictFinder& PlainFinder() {
  static Plain finder;
  return finder;
}

}  // namespace nachspur
