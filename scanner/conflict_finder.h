// How the records that concern a sender, and the conflicts of the statistics, are found in
// the person store. Two finders give the same results: the plain one walks every record in
// store order as the rules describe it; the indexed one, which the program uses, walks only
// the records the store's index names (see indexed_finder.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "persondata/person.h"

namespace nachspur {

class PersonStore;
struct ScannerConfig;
class FindingSinks;

// What the search of SavePerson learns about a sender.
struct SearchOutcome {
  bool Erfasst = false;
  bool AdrChanged = false;
  bool conflict = false;  // D2 holds the last conflicting record before the stop
  TPerson D2;
  std::int64_t DBPos = -1;  // the record that identified the sender
};

class ConflictFinder {
 public:
  virtual ~ConflictFinder() = default;
  // The ordered search with its stop rules over the store's records; `cfg.Mailer` says
  // whether a record with A's mail program and code identifies or conflicts.
  virtual SearchOutcome Search(const PersonStore& store, const ScannerConfig& cfg,
                               const TPerson& A) = 0;
  // The positions of the records that have SameCode with A, in store order.
  virtual std::vector<std::int64_t> SameCode(const PersonStore& store, const TPerson& A) = 0;
  // Both passes of the statistics over the store (a cache), as `cfg.Adresse` and
  // `cfg.Mailer` ask for them: the marks in the store, the groups to `out`.
  virtual void Statistik(PersonStore& store, const ScannerConfig& cfg,
                         FindingSinks& out) = 0;
};

// The finder the program uses: the search and the statistics through the store's index,
// so that a registration costs a look-up and not a walk over every record, and STAT grows
// with the database and not with its square. `make bench` shows it in the scan rows (14000
// cached persons, and the file-mode rows at 100000 and 1000000 persons) and in the STAT rows
// at 3625 and 14500 persons.
ConflictFinder& IndexedFinder();

// The plain walks over every record: the reference the indexed finder is tested against.
ConflictFinder& PlainFinder();

// The sender `A` was found in its known record `R` at its own address: whether `R` is
// rewritten with A's data. This is the one rule in which the search over a cache and over
// the file's records differ: a cache counts every change of the mail program or the code,
// the file's records only a record that names a mail program where A names none.
bool KnownRecordChanged(const PersonStore& store, const TPerson& A, const TPerson& R);

}  // namespace nachspur
