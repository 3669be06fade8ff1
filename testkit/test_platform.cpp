// The real platform with the test's environment.
#include "testkit/test_platform.h"

#include <filesystem>

#include "testkit/temp_dir.h"

namespace nachspur::testkit {

// Answers questions about the environment, the password home and the program directory from public
// members, which a test may change after construction. The constructor with variables delegates to
// this one first, so its entries replace the default HOME.
TestPlatform::TestPlatform()
    : env{{"HOME", TestHome()}}, password_home(TestHome()), exe_dir(TestHome() + "bin/") {
  std::filesystem::create_directories(exe_dir);
}

TestPlatform::TestPlatform(const std::map<std::string, std::string>& vars) : TestPlatform() {
  for (const auto& [name, value] : vars) env[name] = value;
}

std::optional<std::string> TestPlatform::GetEnv(const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

}  // namespace nachspur::testkit
