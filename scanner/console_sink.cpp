// The console's lines of a finding, written at once: the console is no record of the run.
#include "scanner/console_sink.h"

#include "scanner/finding_lines.h"
#include "base/console.h"

namespace nachspur {

void ConsoleSink::Add(const Finding& f) {
  for (const std::string& line : FindingLines(f, LinesFor::kConsole)) console_.WriteLine(line);
}

void ConsoleSink::Add(const GroupFinding& g) {
  for (const std::string& line : FindingLines(g, LinesFor::kConsole)) console_.WriteLine(line);
}

}  // namespace nachspur
