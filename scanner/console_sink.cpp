// The console's lines of a finding, written at once: the console is no record of the run.
#include "scanner/console_sink.h"

#include "base/console.h"

#include "scanner/finding_lines.h"

namespace nachspur {

void ConsoleSink::Add(const Finding&, const FindingText& text) {
  text.ForEach(LinesFor::kConsole, [this](std::string_view line) { console_.WriteLine(line); });
}

void ConsoleSink::Add(const GroupFinding&, const FindingText& text) {
  text.ForEach(LinesFor::kConsole, [this](std::string_view line) { console_.WriteLine(line); });
}

}  // namespace nachspur
