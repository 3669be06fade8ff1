// SavePerson: the registration of one sender.
#pragma once

#include "persondata/person.h"

namespace nachspur {

struct ScannerState;
class ConflictFinder;

// Registers the sender `A`: exclusion, FAKE list, search, report, store.
void SavePerson(ScannerState& st, TPerson A, ConflictFinder& finder);

}  // namespace nachspur
