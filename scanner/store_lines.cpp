// The console lines about the person store.
#include "scanner/store_lines.h"

#include <string>

#include "base/console.h"

#include "scanner/person_store.h"

namespace nachspur {

// Writes the store's German messages, with umlauts as single bytes of the DOS code page, such as
// \x84 for ä; a store that is no cache returns early, so a kind other than RAM is XMS.
void ReportFill(Console& console, const PersonStore& store) {
  if (!store.is_cache()) return;
  const char* const where = store.kind() == Buffering::kRam ? "RAM" : "XMS";
  console.WriteLine("- " + std::to_string(store.count()) + " Datens\x84tze gelesen (" + where +
                    ")");
}

void ReportCacheFull(Console& console) {
  console.WriteLine("Nicht gen\x81gend RAM vorhanden, um weitere Datens\x84tze zu speichern.");
  // The literal is split because a hex escape would also take in the following "c" as a digit.
  console.WriteLine("Beim n\x84" "chsten Starten wird die Datenbank wahrscheinlich nicht mehr");
  console.WriteLine("ins RAM gepuffert werden k\x94nnen...");
  console.WriteLine("");
  console.WriteLine("-> Aus technischen Gr\x81nden kann diese Meldung mehrfach erscheinen <-");
  console.WriteLine("");
}

}  // namespace nachspur
