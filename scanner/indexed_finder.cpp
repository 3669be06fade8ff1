// The program's finder: the search of SavePerson walks only the records that share the
// sender's address or its mail program and code, merged in store order, so that every
// result equals that of the plain walk over all records; the statistics are in
// indexed_statistik.cpp.
#include <cstring>

#include "persondata/address.h"
#include "persondata/config.h"

#include "scanner/conflict_finder.h"
#include "scanner/indexed_statistik.h"
#include "scanner/person_store.h"

namespace nachspur {
namespace {

// A record that matched by address or by code: under another name it is the latest conflict
// and the search goes on; under the sender's own name it identifies the sender (true).
bool Identifies(const TPerson& A, const TPerson& R, std::int64_t pos, SearchOutcome& out) {
  out.Erfasst = A.Name == R.Name;
  if (!out.Erfasst) {
    out.D2 = R;
    out.conflict = true;
    return false;
  }
  out.DBPos = pos;
  return true;
}

// Applies the search's tests to record `R` at `pos`; true when the search stops here.
bool Examine(const PersonStore& store, const ScannerConfig& cfg, const TPerson& A,
             const TPerson& R, std::int64_t pos, SearchOutcome& out) {
  if (AdresseGleich(A.Adresse, R.Adresse)) {
    if (!Identifies(A, R, pos, out)) return false;
    out.AdrChanged = KnownRecordChanged(store, A, R);
    return true;
  }
  // Known under another address: the search stops, and AdrChanged stays false.
  if (A.Mailer != MNone && SameCode(A, R) && cfg.Mailer) {
    return Identifies(A, R, pos, out);
  }
  return false;
}

// Examine on the record's 41 bytes as the store holds them, for stores that read their
// records in place: the comparisons read the fields where they lie, and only a conflict's
// record (kept as D2) and the code of a known record are decoded.
bool ExamineBytes(const PersonStore& store, const ScannerConfig& cfg, const TPerson& A,
                  const unsigned char* r, std::int64_t pos, SearchOutcome& out) {
  const bool here = AdresseGleich(A.Adresse, DecodeAdresse(r));
  if (!here && !(A.Mailer != MNone && cfg.Mailer && SameCodeAs(A, r))) return false;
  out.Erfasst = NameIs(A, r);
  if (!out.Erfasst) {
    out.D2 = DecodePerson(r);
    out.conflict = true;
    return false;
  }
  out.DBPos = pos;
  if (here) {
    TPerson known;
    known.Mailer = r[kMailerAt];
    std::memcpy(known.MailerC.data(), r + kCodeAt, kCodeLen);
    out.AdrChanged = KnownRecordChanged(store, A, known);
  }
  return true;
}

class Indexed : public ConflictFinder {
 public:
  SearchOutcome Search(const PersonStore& store, const ScannerConfig& cfg,
                       const TPerson& A) override {
    SearchOutcome out;
    const PersonIndex& index = store.index();
    const PersonIndex::View adr = index.AtAddress(A.Adresse);
    const PersonIndex::View code =
        cfg.Mailer && A.Mailer != MNone ? index.WithCode(A) : PersonIndex::View{};
    std::size_t i = 0, j = 0;
    bool read_bytes = false;
    while (i < adr.size() || j < code.size()) {
      PersonIndex::Position pos;
      if (j == code.size() || (i < adr.size() && adr[i] <= code[j])) {
        pos = adr[i++];
        if (j < code.size() && code[j] == pos) ++j;
      } else {
        pos = code[j++];
      }
      if (const unsigned char* r = store.BytesAt(pos)) {
        read_bytes = true;
        if (ExamineBytes(store, cfg, A, r, pos, out)) break;
      } else if (Examine(store, cfg, A, store.Get(pos), pos, out)) {
        break;
      }
    }
    if (read_bytes) store.BytesRead();
    return out;
  }

  std::vector<std::int64_t> SameCode(const PersonStore& store, const TPerson& A) override {
    const PersonIndex::View v = store.index().WithCode(A);
    return {v.begin(), v.end()};
  }

  void Statistik(PersonStore& store, const ScannerConfig& cfg,
                 FindingSinks& out) override {
    IndexedStatistik(store, cfg, out);
  }
};

}  // namespace

ConflictFinder& IndexedFinder() {
  static Indexed finder;
  return finder;
}

}  // namespace nachspur
