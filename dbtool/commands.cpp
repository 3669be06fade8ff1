// The dispatch and the usage lines that come from the command table.
#include "dbtool/commands.h"

#include <algorithm>

#include "base/console.h"

namespace nachspur {
namespace {

// "    NAME <...>   : ": the name column is 13 wide; further lines of a command's usage
// start under the text of its first.
constexpr std::size_t kUsageNameColumns = 13;
constexpr std::string_view kUsageIndent = "    ";
constexpr std::string_view kArgumentMark = " <...>";

std::string UsageLabel(const DbCommand& c) {
  std::string label(c.name);
  if (c.takes_argument) label += kArgumentMark;
  label.resize(std::max(label.size(), kUsageNameColumns), ' ');
  return std::string(kUsageIndent) + label + ": ";
}

}  // namespace

const DbCommand* FindCommand(std::string_view s, std::string_view& argument) {
  for (const DbCommand& c : kCommands) {
    if (!c.takes_argument) {
      if (s != c.name) continue;
      argument = {};
      return &c;
    }
    if (s.size() > c.name.size() && s.starts_with(c.name) && s[c.name.size()] == ' ') {
      argument = s.substr(c.name.size() + 1);
      return &c;
    }
  }
  return nullptr;
}

void CommandUsage(Console& console) {
  for (const DbCommand& c : kCommands) {
    const std::string label = UsageLabel(c);
    std::string_view text = c.usage;
    std::string_view lead = label;
    const std::string indent(label.size(), ' ');
    for (;;) {
      const std::size_t end = text.find('\n');
      console.WriteLine(std::string(lead) + std::string(text.substr(0, end)));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
      lead = indent;
    }
  }
}

}  // namespace nachspur
