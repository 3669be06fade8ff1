// The lines of a finding, on the console and in the report body: the one place that gives a
// finding of the scan or a group of the statistics its words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scanner/finding.h"

namespace nachspur {

// Behind a code that matches a FAKE statement, in the scan's findings and the statistics.
inline constexpr std::string_view kFakeSuffix = " / Bekannte FAKE-Reg.!";

// The console shows a finding in a line or two; the body gives it its block, the persons'
// names and addresses in one column.
enum class LinesFor { kConsole, kBody };

// The lines of `f` (CP437, without line ends).
std::vector<std::string> FindingLines(const Finding& f, LinesFor to);
std::vector<std::string> FindingLines(const GroupFinding& g, LinesFor to);

}  // namespace nachspur
