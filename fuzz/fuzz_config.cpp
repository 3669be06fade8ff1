// Both configuration readers on arbitrary files: no crash, and every stored entry keeps the
// forms the programs rely on.
#include <cstdint>
#include <string>

#include "base/console.h"

#include "persondata/config.h"

#include "testkit/memory_platform.h"
#include "testkit/recording_console.h"

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nachspur::MemoryPlatform os;
  os.files["/xp/NACHSPUR.CFG"] = std::string(reinterpret_cast<const char*>(data), size);
  // A little free memory now and then, so the memory messages are reached too.
  if (size > 0 && data[0] == '!') os.free_memory = 300;
  nachspur::RecordingConsole console;
  nachspur::ScannerConfig cfg;
  FUZZ_CHECK(nachspur::ReadScannerConfig(os, console, "/xp/NACHSPUR.CFG", cfg));
  FUZZ_CHECK(cfg.Brett.size() <= 100);
  for (const auto& e : cfg.Exclude) FUZZ_CHECK(e.nach.size() <= 20 && e.Typ <= nachspur::XRegNr);
  for (const auto& f : cfg.Fake) FUZZ_CHECK(f.Typ <= 7);
  // A MUSTER entry is unused, or names a program and holds a trimmed, non-empty pattern.
  for (const auto& m : cfg.Muster) {
    FUZZ_CHECK(m.Typ <= 7 && (m.Typ == nachspur::MNone) == m.Muster.empty());
    FUZZ_CHECK(m.Muster.empty() || (m.Muster.front() != ' ' && m.Muster.back() != ' '));
  }
  std::vector<nachspur::TExcludeList> exclude;
  FUZZ_CHECK(nachspur::ReadExcludeConfig(os, console, "/xp/NACHSPUR.CFG", exclude));
  for (const auto& e : exclude) FUZZ_CHECK(e.nach.size() <= 20);
  for (const std::string& line : console.lines) FUZZ_CHECK(line.size() < 400);
  return 0;
}
