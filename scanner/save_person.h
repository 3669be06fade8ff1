// SavePerson: the registration of one sender.
#pragma once

#include "persondata/person.h"

namespace nachspur {

class ConflictFinder;
class Console;
class FindingSinks;
class KnownSenders;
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

// Registers the sender `A`: exclusion, FAKE list, search, findings, store.
void SavePerson(const Registration& r, TPerson A);

}  // namespace nachspur
