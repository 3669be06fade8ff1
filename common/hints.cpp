// Hints for a person on standard error: the program's own words in CP437, converted for the
// console, beside paths as the file system and the environment give them.
#include "common/hints.h"

#include <optional>

#include "base/console.h"

#include "platform/platform.h"

#include "common/paths.h"

#ifndef NACHSPUR_INSTALL_EXAMPLE
#define NACHSPUR_INSTALL_EXAMPLE "/usr/local/share/doc/nachspur/NACHSPUR.CFG.example"
#endif
#ifndef NACHSPUR_PACKAGE_EXAMPLE
#define NACHSPUR_PACKAGE_EXAMPLE "/usr/share/doc/nachspur/NACHSPUR.CFG.example"
#endif

namespace nachspur {
namespace {

void Hint(Console& console, std::string_view program, const std::string& text) {
  console.Hint(std::string(program) + ": " + text);
}

// NACHSPUR_HOME where it is set and not empty.
std::optional<std::string> HomeVariable(Platform& os) {
  auto home = os.GetEnv("NACHSPUR_HOME");
  if (home && home->empty()) home.reset();
  return home;
}

}  // namespace

void HintConfigNotRead(Platform& os, Console& console, std::string_view program,
                       const std::vector<std::string>& searched, const std::string& file) {
  if (os.IsFile(file)) {
    Hint(console, program,
         file + (os.ReadDenied(file) ? ": keine Leseberechtigung" : ": kann nicht gelesen werden"));
    return;
  }
  std::string places;
  for (const std::string& dir : searched) places += (places.empty() ? "" : ", ") + dir;
  Hint(console, program, "NACHSPUR.CFG nicht gefunden in: " + places);
  // The example of this build's install prefix, else that of the Debian package.
  for (const char* example : {NACHSPUR_INSTALL_EXAMPLE, NACHSPUR_PACKAGE_EXAMPLE}) {
    if (os.IsFile(example)) {
      Hint(console, program, std::string("Beispiel: ") + example);
      return;
    }
  }
}

void HintHomeNotDirectory(Platform& os, Console& console, std::string_view program,
                          const std::string& dir) {
  const std::optional<std::string> home = HomeVariable(os);
  if (!home || DirWithSlash(*home) != dir || os.IsDirectory(dir)) return;
  Hint(console, program, "NACHSPUR_HOME \"" + *home + "\" ist kein Verzeichnis");
}

void HintOlderDatabase(Platform& os, Console& console, std::string_view program,
                       const std::string& dir) {
  if (HomeVariable(os) || UserDataDirectory(os) != dir) return;
  const std::string beside = os.ExecutableDir();
  if (beside == dir) return;
  const std::string old = FindCaseBlind(os, beside, "NACHSPUR.DAT");
  if (!os.IsFile(old)) return;
  Hint(console, program,
       console.HintWords("\x84ltere Datenbank ") + old +
           console.HintWords(" gefunden, siehe README (Umzug)"));
}

}  // namespace nachspur
