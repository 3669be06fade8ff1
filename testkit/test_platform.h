// The real platform with the test's environment in place of the process's, for tests that
// run the programs' code in-process on real files.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/posix_platform.h"

namespace nachspur::testkit {

// PosixPlatform whose environment variables, password entry and program file directory are
// the test's: a variable not in `env` is unset, whatever the process's own environment
// holds. By default HOME and the password entry name TestHome(), and the program file
// lies in its empty bin/.
class TestPlatform : public PosixPlatform {
 public:
  TestPlatform();
  // Sets the variables `vars` over the default HOME.
  explicit TestPlatform(const std::map<std::string, std::string>& vars);

  std::map<std::string, std::string> env;
  std::optional<std::string> password_home;
  std::string exe_dir;

  std::optional<std::string> GetEnv(const std::string& name) override;
  std::optional<std::string> PasswordHomeDir() override { return password_home; }
  std::string ExecutableDir() override { return exe_dir; }
};

}  // namespace nachspur::testkit
