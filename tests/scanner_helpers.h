// Helpers of the scanner's end-to-end tests: a temporary point directory (program directory
// with NACHSPUR.CFG and NACHSPUR.DAT, the point software's AUTOEXEC/), and the real nachspur
// run in it with its output on a pipe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "persondata/person.h"

#include "testkit/point_dir.h"
#include "testkit/records.h"
#include "testkit/run_program.h"

namespace nachspur::scane2e {

// The exit code in `status` (-1 when the program did not exit normally) and standard output
// in `out` (UTF-8: the tests run with LC_ALL=C.UTF-8).
using Result = testkit::RunResult;

class PointDir : public testkit::PointDir {
 public:
  // Creates the directory with an AUTOEXEC/ (or `autoexec` as given) below it.
  explicit PointDir(const std::string& autoexec = "AUTOEXEC");

  // The names of the entries of subdirectory `dir`, sorted.
  std::vector<std::string> List(const std::string& dir) const { return Names(dir); }

  // Runs nachspur with `args` in this directory as NACHSPUR_HOME and XP, plus `env`.
  Result Nachspur(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) const;
};

using testkit::CrLf;
using testkit::Database;
// Console text as the tests see it: each CP437 line converted to UTF-8 (control bytes as
// their screen symbols, NUL as a blank) and ended by "\n".
std::string Console(const std::vector<std::string>& cp437_lines);

}  // namespace nachspur::scane2e
