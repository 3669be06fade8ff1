// The statistics through the store's index: each address group and each code group is
// visited once, in store order, with the results of the plain walks over every pair.
#pragma once

namespace nachspur {

class PersonStore;
struct ScannerConfig;
class FindingSinks;

// Both passes of the statistics over the store (a cache): the marks of this run, the
// same-address groups, then the code groups, handed to `out`.
void IndexedStatistik(PersonStore& store, const ScannerConfig& cfg, FindingSinks& out);

}  // namespace nachspur
