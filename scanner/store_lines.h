// The console lines about the person store: what its fill read, and a person that its cache
// could not take.
#pragma once

namespace nachspur {

class Console;
class PersonStore;

// "- N Datensätze gelesen (RAM)" or "(XMS)" after the fill of a cache; nothing in file mode.
void ReportFill(Console& console, const PersonStore& store);

// The six lines for a person the cache could not take (PersonStore::Append gave false).
void ReportCacheFull(Console& console);

}  // namespace nachspur
