// Scenarios for the reliability tests: a program directory with a configuration, a database
// and the input of one command, and the means to run a command in it and read the result.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

#include "persondata/person.h"

#include "testkit/point_dir.h"
#include "testkit/records.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace nachspur::reliability {

using testkit::TempDir;

// A sender of the scanner's buffers: "name@2:240/node.1" with a FIPS/32 code.
TPerson Fips32Sender(const std::string& name, std::uint16_t node, const std::string& code);
using testkit::Buffer;
using testkit::Database;
// `count` new senders whose codes (F100000, F100001, ...) match the statement FAKE 4 F*.
std::vector<TPerson> FakeSenders(int count);
// How often each line of a report occurs in it, but for the empty lines.
std::map<std::string, int> ReportLines(const std::string& report);

// One command of one program, run in-process on `os` in the scenario's directory.
struct Command {
  std::string name;   // for messages: "scanner", "SORT NAME", ...
  bool rewrites;      // replaces the whole database (else it appends or only reads)
  std::function<void(const TempDir&)> prepare;  // writes the directory's files
  // Runs in the scenario's directory as its current directory (on `os`, whose relative
  // paths are taken from there); NACHSPUR_HOME and XP are the caller's to set.
  std::function<int(Platform& os)> run;
};

// The commands whose faults and crashes the tests inject.
std::vector<Command> Commands(const TempDir& dir);

using testkit::Bin;

// Starts `program args` in `dir` with the program directory and XP set to `dir`, and the
// variables `env` ("NAME=VALUE") besides; standard output and error go to `output`. Returns
// the child's pid. (testkit::SpawnInPointDir; testkit::InPointDir gives the options of such
// a run for other ways of starting it.)
pid_t Start(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}, const std::string& output = "/dev/null");
// Starts `program args` as Start does, kills it with SIGKILL after `delay_us` microseconds,
// and returns its exit code (0 where it ended before) or 128 + SIGKILL.
int KilledAfter(const TempDir& dir, const std::string& program,
                const std::vector<std::string>& args, long delay_us);
using testkit::Wait;
using testkit::WaitAtMost;
using testkit::WaitStatus;

// A small disk (a tmpfs of `size`, "64k", "8m") mounted on `dir` while this lives; needs
// root, and a test skips where it is not mounted.
class SmallDisk {
 public:
  SmallDisk(const TempDir& dir, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Fills the disk with a file `name` until `room` bytes are left.
  void FillUpTo(const TempDir& dir, const std::string& name, std::uint64_t room) const;

 private:
  std::string path_;
  bool mounted_ = false;
};

// Eight capital letters A to Y and ".TMP": the names the programs draw for their work files.
bool IsRandomWorkName(const std::string& name);
// The names of that form in `dir` (or its subdirectory `sub`).
std::vector<std::string> RandomWorkFiles(const TempDir& dir, std::string_view sub = "");
// `n` senders with FIPS/32 codes of their own, every fifth name twice, so that DUPEAUTO has
// duplicates to delete.
std::vector<TPerson> StockWithDuplicates(int n);

// True when `now` is `before` with zero or more whole records appended.
bool IsOldPlusWholeRecords(const std::string& before, const std::string& now);

}  // namespace nachspur::reliability
