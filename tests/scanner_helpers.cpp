// Helpers of the scanner's end-to-end tests.
#include "tests/scanner_helpers.h"

#include "base/console.h"
#include "base/cp437.h"

namespace nachspur::scane2e {

PointDir::PointDir(const std::string& autoexec) : testkit::PointDir("scan") {
  if (!autoexec.empty()) MakeDir(autoexec);
}

Result PointDir::Nachspur(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) const {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return Run(testkit::Bin("nachspur"), args, entries);
}

std::string Console(const std::vector<std::string>& cp437_lines) {
  std::string out;
  for (const std::string& l : cp437_lines) out += Cp437ToUtf8Glyphs(l) + "\n";
  return out;
}

}  // namespace nachspur::scane2e
