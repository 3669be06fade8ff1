// Helpers of the scanner's end-to-end tests.
#include "tests/scanner_helpers.h"

#include "base/console.h"
#include "base/cp437.h"

namespace nachspur::scane2e {

PointDir::PointDir(const std::string& autoexec) : TempDir("scan") {
  if (!autoexec.empty()) MakeDir(autoexec);
}

Result PointDir::Nachspur(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) const {
  testkit::RunOptions o;
  o.args = args;
  o.cwd = path();
  o.env = {"NACHSPUR_HOME=" + path(), "XP=" + path()};
  for (const auto& [name, value] : env) o.env.push_back(name + "=" + value);
  return testkit::RunProgram(testkit::Bin("nachspur"), o);
}

std::string Console(const std::vector<std::string>& cp437_lines) {
  std::string out;
  for (const std::string& l : cp437_lines) out += Cp437ToUtf8Glyphs(l) + "\n";
  return out;
}

}  // namespace nachspur::scane2e
