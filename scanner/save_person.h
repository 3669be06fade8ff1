// SavePerson: the registration of one sender.
#pragma once

#include "persondata/person.h"

#include "scanner/known_senders.h"

namespace nachspur {

class ConflictFinder;
class Console;
class FindingSinks;
class PersonStore;
class Platform;
struct ScannerConfig;

// What the registration of senders works with: the configuration's lists and checks, the
// store the senders are searched in and stored to, the outputs of the findings, the finder
// that searches, the platform whose signal steps make a sender's findings and its store
// one, the console that hears of a cache without room, and the memo of the senders known to
// need nothing (none: every sender takes the full registration, the memo's plain twin).
struct Registration {
  Platform& os;
  const ScannerConfig& cfg;
  PersonStore& store;
  FindingSinks& findings;
  ConflictFinder& finder;
  Console& console;
  KnownSenders* known = nullptr;
};

// The full registration of `A`: exclusion, FAKE list, search, findings, store; `key` is A's
// in the memo, which learns the outcome, where the run keeps one.
void RegisterInFull(const Registration& r, const TPerson& A, const KnownSenders::Key* key);

// Registers the sender `A`. A repeat that the memo knows to need nothing ends at its look-up,
// made here inline so that the scan's loop pays no call for it.
inline void SavePerson(const Registration& r, const TPerson& A) {
  if (r.known == nullptr || r.known->WarmingUp()) return RegisterInFull(r, A, nullptr);
  const KnownSenders::Key key = KnownSenders::KeyOf(A);
  if (r.known->NothingToDo(r.store, key)) [[likely]] return;
  RegisterInFull(r, A, &key);
}

}  // namespace nachspur
