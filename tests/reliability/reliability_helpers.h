// Scenarios for the reliability tests: a program directory with a configuration, a database
// and the input of one command, and the means to run a command in it and read the result.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "persondata/person.h"
#include "support/platform.h"
#include "testkit/temp_dir.h"

namespace nachspur::reliability {

using testkit::TempDir;

// A person with a name, an address and a FIPS/32 code, as the scanner stores it.
TPerson Person(const std::string& name, std::uint16_t node, const std::string& code);
// The database file of `persons` behind the version record.
std::string Database(const std::vector<TPerson>& persons);
// A message buffer: one message of each sender, "Name@2:240/node.1" with a FIPS/32 line.
std::string Buffer(const std::vector<TPerson>& senders);

// One command of one program, run in-process on `os` in the scenario's directory.
struct Command {
  std::string name;   // for messages: "scanner", "SORT NAME", ...
  bool rewrites;      // replaces the whole database (else it appends or only reads)
  std::function<void(const TempDir&)> prepare;  // writes the directory's files
  std::function<int(Platform& os)> run;         // runs with NACHSPUR_HOME / cwd set
};

// The commands whose faults and crashes the tests inject.
std::vector<Command> Commands(const TempDir& dir);

// The built program `program` (NACHSPUR_BIN, else build/bin).
std::string Bin(const std::string& program);

// Starts `program args` in `dir` with the program directory and XP set to `dir`, and the
// variables `env` ("NAME=VALUE") besides; standard output and error go to `output`. Returns
// the child's pid.
pid_t Start(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}, const std::string& output = "/dev/null");
// Waits for the child: its exit code, or 128 + the signal that killed it.
int Wait(pid_t pid);
// Waits for the child: its raw wait status.
int WaitStatus(pid_t pid);
// As Wait, for at most `seconds`; a child still running then hangs: it is killed, and the
// result is -1.
int WaitAtMost(pid_t pid, int seconds);

// True when `now` is `before` with zero or more whole records appended.
bool IsOldPlusWholeRecords(const std::string& before, const std::string& now);

}  // namespace nachspur::reliability
