// A built program (or a shell script) run in a point directory: a temporary directory that
// is the program directory (NACHSPUR_HOME), the current directory and the XP directory of
// what runs there. The environment is run_program.h's clean one, so HOME is TestHome() and
// nothing of the caller's NACHSPUR_*, XP or XDG_DATA_HOME reaches the child.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace nachspur::testkit {

// Whether the point directory is also the XP directory; without it XP is unset, and the
// programs look for NACHSPUR.CFG in the program directory and the current one.
enum class Xp : bool { kUnset, kPointDir };

// How a program runs in the directory `dir`: `args`, `dir` as its current directory and as
// NACHSPUR_HOME (and XP where `xp` says so), then the NAME=VALUE entries `env`, which win.
RunOptions InPointDir(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, Xp xp = Xp::kPointDir);

class PointDir : public TempDir {
 public:
  explicit PointDir(std::string_view tag, Xp xp = Xp::kPointDir) : TempDir(tag), xp_(xp) {}

  RunOptions Options(const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}) const {
    return InPointDir(path(), args, env, xp_);
  }
  // Runs `program` (a path, as Bin("nachspur")) here to its end.
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const {
    return RunProgram(program, Options(args, env));
  }

 private:
  Xp xp_;
};

// Starts the built program `name` in `dir` as InPointDir says, with standard output and
// error together in the file `output`, and returns at once with the child's pid.
pid_t SpawnInPointDir(const std::string& dir, const std::string& name,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {},
                      const std::string& output = "/dev/null");

}  // namespace nachspur::testkit
