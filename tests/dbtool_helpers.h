// Helpers for the end-to-end tests of nachspdb and update: a fresh directory, the built
// programs run in it with standard output on a pipe, and database files built from records.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "persondata/person.h"

#include "testkit/point_dir.h"
#include "testkit/records.h"
#include "testkit/run_program.h"

namespace nachspur::e2e {

struct Outcome {
  int code;         // the exit code
  std::string out;  // standard output, in UTF-8 (LC_ALL=C.UTF-8)
  // The output split into lines at '\n' (the last line ends with one).
  std::vector<std::string> lines() const { return testkit::Lines(out); }
};

// A temporary directory that is the program directory (NACHSPUR_HOME) and the current
// directory of the programs run in it; XP is unset there.
class ProgramDir {
 public:
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& bytes) const { dir_.Put(name, bytes); }
  std::string Read(const std::string& name) const { return dir_.Get(name); }
  bool Exists(const std::string& name) const { return dir_.Has(name); }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const { return dir_.Names(); }

  // Runs the built program `name` ("nachspdb", "update") with `args`; `env` adds
  // NAME=VALUE entries.
  Outcome Start(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const;
  Outcome Nachspdb(const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) const {
    return Start("nachspdb", args, env);
  }
  // Runs `script` with /bin/sh as the programs are run, with BIN naming the directory of
  // the built programs; as the user `uid` (and its group `gid`) where given.
  Outcome Shell(const std::string& script, std::optional<uid_t> uid = std::nullopt,
                gid_t gid = 0) const;
  // Starts `script` as Shell does, in a process group of its own with its output dropped,
  // and returns at once; Stop kills the group and waits for it.
  pid_t Background(const std::string& script) const;
  static void Stop(pid_t group);

 private:
  testkit::PointDir dir_{"e2e", testkit::Xp::kUnset};
};

// The directory of the built programs (NACHSPUR_BIN).
std::string ProgramsDir();

// A person record: the name blank-filled to 20, the code NUL-filled to 11.
using testkit::Person;
// The version record followed by the records.
inline std::string Db(const std::vector<TPerson>& persons) { return testkit::Database(persons); }
using testkit::Records;

// The lines nachspdb prints before its command: the title and the database test.
std::vector<std::string> StartLines(long persons);

}  // namespace nachspur::e2e
