// Helpers of the scanner's end-to-end tests: a temporary point directory (program directory
// with NACHSPUR.CFG and NACHSPUR.DAT, the point software's AUTOEXEC/), and the real nachspur
// run in it with its output on a pipe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "persondata/person.h"

namespace nachspur::scane2e {

struct Result {
  int status = -1;  // exit code; -1 when the program did not exit normally
  std::string out;  // standard output (UTF-8: the tests run with LC_ALL=C.UTF-8)
};

class PointDir {
 public:
  // Creates the directory with an AUTOEXEC/ (or `autoexec` as given) below it.
  explicit PointDir(const std::string& autoexec = "AUTOEXEC");
  ~PointDir();
  PointDir(const PointDir&) = delete;
  PointDir& operator=(const PointDir&) = delete;

  const std::string& path() const { return path_; }  // ends in '/'
  void Put(const std::string& name, const std::string& bytes) const;
  std::string Get(const std::string& name) const;
  bool Has(const std::string& name) const;
  // The names of the entries of subdirectory `dir`, sorted.
  std::vector<std::string> List(const std::string& dir) const;

  // Runs nachspur with `args` in this directory as NACHSPUR_HOME and XP, plus `env`.
  Result Nachspur(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) const;

 private:
  std::string path_;
};

// Lines ended by CR LF (the last one may lack it).
std::string CrLf(const std::vector<std::string>& lines);
// Console text as the tests see it: each CP437 line converted to UTF-8 (control bytes as
// their screen symbols, NUL as a blank) and ended by "\n".
std::string Console(const std::vector<std::string>& cp437_lines);
// A person as the scanner stores it: `sender` is name@a:b/c.d, `code` NUL-filled.
TPerson Person(const std::string& sender, std::uint8_t mailer = MNone,
               const std::string& code = "");
// The database file: the version record, then `persons`.
std::string Database(const std::vector<TPerson>& persons);

}  // namespace nachspur::scane2e
