// The German error table and the report that ends a program after a fatal error.
#include "common/error_report.h"

#include <map>

#include "base/console.h"

namespace nachspur {
namespace {

// CP437 texts: 81 ü, 84 ä, 94 ö, 9A Ü.
const std::map<int, std::string>& Table() {
  static const std::map<int, std::string> kTable = {
      {1, "Ung\x81ltiger DOS-Funktionscode"},
      {2, "Datei nicht gefunden"},
      {3, "Pfad nicht gefunden"},
      {4, "Zu viele Dateien ge\x94" "ffnet (FILES erh\x94hen!)"},
      {5, "Dateizugriff verweigert"},
      {6, "Datei-Handle ung\x81ltig"},
      {8, "Nicht gen\x81gend Hauptspeicher frei"},
      {12, "Dateizugriffscode ung\x81ltig"},
      {15, "Ung\x81ltiges Laufwerk"},
      {16, "Kann aktuelles Verzeichnis nicht l\x94schen"},
      {17, "Kann nicht \x81" "ber Laufwerke hinweg umbenennen"},
      {18, "Keine weiteren Dateien..."},
      {86, "DR-DOS: Passwortfehler"},
      {100, "Lesefehler von Datentr\x84ger"},
      {101, "Schreibfehler auf Datentr\x84ger"},
      {102, "Dateivariable nicht mit ASSIGN zugewiesen"},
      {103, "Datei nicht ge\x94" "ffnet"},
      {104, "Datei nicht f\x81r Eingabe ge\x94" "ffnet"},
      {105, "Datei nicht f\x81r Ausgabe ge\x94" "ffnet"},
      {106, "Ungueltiges Zahlenformat"},
      {150, "Schreibgesch\x81tztes Laufwerk"},
      {151, "Peripherieger\x84t unbekannt"},
      {152, "Laufwerk nicht bereit"},
      {153, "Befehl unbekannt"},
      {154, "CRC-Fehler in Daten"},
      {155, "Laufwerkszugriff mit ung\x81ltiger L\x84ngenangabe"},
      {156, "Suchfehler auf dem Laufwerk"},
      {157, "Laufwerkstyp unbekannt"},
      {158, "Sektor nicht gefunden"},
      {159, "Drucker hat kein Papier mehr"},
      {160, "Schreibfehler auf Peripherieger\x84t"},
      {161, "Lesefehler von Peripherieger\x84t"},
      {162, "Hardwarefehler"},
      {200, "Division durch 0"},
      {201, "Bereichs\x81" "berschreitung"},
      {202, "Stack-\x9A" "berlauf"},
      {203, "Heap-\x9A" "berlauf"},
      {204, "ung\x81ltige Zeiger-Operation"},
      {205, "Flie\xE1komma-\x9A" "berschreitung"},
      {206, "Flie\xE1komma-Unterschreitung"},
      {207, "Ung\x81ltige Flie\xE1komma-Operation"},
      {208, "Overlay-Manager nicht installiert"},
      {209, "Kann ein Overlay nicht laden"},
      {210, "Objekt nicht initialisiert"},
      {211, "Aufruf einer abstrakten Methode"},
      {212, "Stream-Register-Fehler"},
      {213, "Collection-Index-Bereichs\x81" "berschreitung "},
      {214, "Collection-Index-\x9A" "berschreitung"},
      {215, "Arithmetik-\x9A" "berlauf"},
      {216, "Schutzfehler"},
  };
  return kTable;
}

}  // namespace

std::string ErrorText(int code, bool with_86) {
  if (code != 86 || with_86) {
    auto it = Table().find(code);
    if (it != Table().end()) return it->second;
  }
  return "- unbekannter Fehler - (" + std::to_string(code) + ")";
}

void ReportRunError(const RunError& e, Console& console, bool with_86) {
  console.WriteLine("");
  console.WriteLine("Fehlerklartext: " + ErrorText(e.code(), with_86));
  console.WriteLine("Runtime error " + std::to_string(e.code()) + " at " + e.what() + ".");
  console.Flush();
}

}  // namespace nachspur
