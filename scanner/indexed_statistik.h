// The statistics through the store's index: each address group and each code group is
// visited once, in store order, with the results of the plain walks over every pair.
#pragma once

namespace nachspur {

struct ScannerState;

// Both passes of the statistics over the store (a cache): the marks of this run, the
// same-address lines, then the code groups.
void IndexedStatistik(ScannerState& st);

}  // namespace nachspur
