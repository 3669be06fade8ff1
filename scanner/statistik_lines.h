// The lines the statistics print, on the console and in the report body, whichever finder
// found what they show.
#pragma once

#include <string>

#include "persondata/person.h"

namespace nachspur {

struct ScannerState;

// The same-address text after partner `partner` joined the group of `head`.
void StatistikJoin(std::string& s2, const TPerson& head, const TPerson& partner);
// "Gleiche Adresse: " + s2, on the console and in the body.
void StatistikAddressLine(ScannerState& st, const std::string& s2);
// The head line of a code group: its mail program and code, and whether a FAKE matches it.
void StatistikCodeHead(ScannerState& st, const TPerson& head, bool fake);
// One member of a code group: three blanks, its name as stored and its address.
void StatistikPersonLine(ScannerState& st, const TPerson& p);

}  // namespace nachspur
