// Helpers for the end-to-end tests of nachspdb and update.
#include "tests/dbtool_helpers.h"

#include <cstdlib>
#include <stdexcept>

namespace nachspur::e2e {
namespace {

Outcome From(const testkit::RunResult& r) { return {r.code(), r.out}; }

}  // namespace

std::string ProgramsDir() {
  const char* bin = std::getenv("NACHSPUR_BIN");
  // Checked before the return, since building a std::string from a null pointer is undefined. A
  // variable set to the empty string passes and makes Start run "/nachspdb".
  if (!bin) throw std::runtime_error("NACHSPUR_BIN is not set");
  return bin;
}

Outcome ProgramDir::Start(const std::string& name, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) const {
  return From(dir_.Run(ProgramsDir() + "/" + name, args, env));
}

Outcome ProgramDir::Shell(const std::string& script, std::optional<uid_t> uid,
                          gid_t gid) const {
  // The script reaches the programs as $BIN/nachspdb; an unset NACHSPUR_BIN throws here, before
  // any shell starts.
  testkit::RunOptions o = dir_.Options({"-c", script}, {"BIN=" + ProgramsDir()});
  o.uid = uid;
  o.gid = gid;
  return From(testkit::RunProgram("/bin/sh", o));
}

pid_t ProgramDir::Background(const std::string& script) const {
  testkit::RunOptions o = dir_.Options({"-c", script}, {"BIN=" + ProgramsDir()});
  // Stop takes the returned pid as a group id, so the shell must lead its own group.
  o.own_group = true;
  return testkit::Spawn("/bin/sh", o);
}

void ProgramDir::Stop(pid_t group) { testkit::StopGroup(group); }

// The lines carry no '\n'; StartLines(5) ends with "- Datenbanktest ... OK, 5 Sätze".
std::vector<std::string> StartLines(long persons) {
  return {"DB-Modul zu Nachspur V2.1",
          "- Datenbanktest ... OK, " + std::to_string(persons) + " Sätze"};
}

}  // namespace nachspur::e2e
