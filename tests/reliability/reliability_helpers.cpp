// Scenarios for the reliability tests.
#include "tests/reliability/reliability_helpers.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "persondata/address.h"

#include "dbtool/dbtool.h"
#include "scanner/scanner.h"
#include "update/update.h"

#include "testkit/fault_platform.h"
#include "testkit/recording_console.h"

namespace nachspur::reliability {

// Builds the data, disk conditions and command runs that the reliability tests work with. Person
// records made here go into databases and scanner buffers, which the prepare function of a command
// writes to a temporary directory. The run function of that command then executes it in-process
// against a platform the caller supplies, while Start and KilledAfter launch real child processes.
// The remaining helpers limit disk space or check what a run left behind. Prepare has to come
// before run, on the same directory.
TPerson Fips32Sender(const std::string& name, std::uint16_t node, const std::string& code) {
  return testkit::Sender(name + "@2:240/" + std::to_string(node) + ".1", MFIPS32, code);
}

std::vector<TPerson> FakeSenders(int count) {
  std::vector<TPerson> senders;
  for (int i = 0; i < count; ++i) {
    senders.push_back(Fips32Sender("FAKER " + std::to_string(i),
                                   static_cast<std::uint16_t>(i + 1),
                                   "F" + std::to_string(100000 + i)));
  }
  return senders;
}

// Splits at CRLF and accepts a last line without one: "A\r\n\r\nA" gives A a count of 2, the empty
// middle line being skipped.
std::map<std::string, int> ReportLines(const std::string& report) {
  std::map<std::string, int> out;
  for (std::size_t at = 0; at < report.size();) {
    std::size_t end = report.find("\r\n", at);
    if (end == std::string::npos) end = report.size();
    if (end > at) ++out[report.substr(at, end - at)];
    // After an unterminated last line this lands beyond the size, which the loop condition takes
    // as the end.
    at = end + 2;
  }
  return out;
}

namespace {

// 450 persons: more than one sort run, a few duplicate names, some excluded.
std::vector<TPerson> Stock() {
  std::vector<TPerson> persons;
  for (int i = 0; i < 450; ++i) {
    // 7919 and 420 share no factor, so the first 420 names are distinct in scrambled order, and i
    // = 420 to 449 repeat the names of i = 0 to 29.
    std::string name = "PERSON " + std::to_string((i * 7919) % 420);
    // Nodes 1 to 450 are unique, but codes repeat after 300: persons 0 and 300 both carry C10000.
    persons.push_back(Fips32Sender(name, static_cast<std::uint16_t>(i + 1),
                             "C" + std::to_string(10000 + i % 300)));
  }
  return persons;
}

constexpr const char* kConfig =
    "MAILER\r\nADRESSE\r\nNACHRICHT\r\nRAM\r\nDATEIOUT out.txt\r\n"
    "EXCLUDE NAME PERSON 1\r\nFAKE 4 C10007\r\n";

void PrepareCommon(const TempDir& dir) {
  dir.Put("NACHSPUR.CFG", kConfig);
  dir.Put("NACHSPUR.DAT", Database(Stock()));
  ::mkdir((dir.path() + "AUTOEXEC").c_str(), 0755);
}

// New senders, a second name at a known address and a shared code: appends only.
std::string ScanBuffer() {
  std::vector<TPerson> senders;
  for (int i = 0; i < 30; ++i) {
    senders.push_back(Fips32Sender("NEW SENDER " + std::to_string(i),
                             static_cast<std::uint16_t>(1000 + i), "N" + std::to_string(i)));
  }
  // Node 5 belongs to the stock person with i = 4, named PERSON 176.
  senders.push_back(Fips32Sender("OTHER NAME", 5, "X1"));
  // C10008 is the code of stock persons 8 and 308, while node 2000 is beyond the stock's
  // addresses.
  senders.push_back(Fips32Sender("CODE SHARER", 2000, "C10008"));
  return Buffer(senders);
}

std::string SpurList() {
  std::string out;
  for (int i = 0; i < 40; ++i) {
    out += "Importiert " + std::to_string(i) + "@2:250/" + std::to_string(i) + ".0\r\n";
    out += "R/IMP" + std::to_string(i) + "\r\n";
  }
  return out;
}

// A version 2.0 database of 300 records.
std::string Version20() {
  std::vector<TPerson> persons = Stock();
  // Cutting to 300 keeps the part of the stock where names and codes are still unique.
  persons.resize(300);
  return testkit::Database20(persons);
}

// Runs `run` on `os` with relative paths taken from `dir`: a platform that fails nothing,
// so that the process's own current directory stays as it is.
int InDirectory(const TempDir& dir, Platform& os, const std::function<int(Platform&)>& run) {
  FaultPlatform here(os);
  here.working_dir = dir.path();
  return run(here);
}

}  // namespace

// The returned closures hold `dir` by reference, so it must outlive them; `tail` is copied because
// it ends with the call that makes the closure.
std::vector<Command> Commands(const TempDir& dir) {
  auto tool = [&dir](std::string tail) {
    return [&dir, tail](Platform& os) {
      RecordingConsole console;
      return InDirectory(dir, os, [&](Platform& in) { return RunDbTool(tail, in, console); });
    };
  };
  auto scanner = [&dir](std::string tail) {
    return [&dir, tail](Platform& os) {
      RecordingConsole console;
      return InDirectory(dir, os, [&](Platform& in) { return RunScanner(tail, in, console); });
    };
  };
  return {
      {"scanner buffer mode", false,
       [](const TempDir& d) { PrepareCommon(d); d.Put("PUFFER.1", ScanBuffer()); },
       scanner(" PUFFER.1")},
      {"STAT", false, PrepareCommon, scanner(" STAT")},
      {"SORT NAME", true, PrepareCommon, tool(" SORT NAME")},
      {"DUPEAUTO", true, PrepareCommon, tool(" DUPEAUTO")},
      {"DELEXC", true, PrepareCommon, tool(" DELEXC")},
      {"IMPORT SL1", false,
       [](const TempDir& d) { PrepareCommon(d); d.Put("SPURLIST.DAT", SpurList()); },
       tool(" IMPORT SL1")},
      {"UPDATE", true,
       [](const TempDir& d) { d.Put("NACHSPUR.DAT", Version20()); },
       [&dir](Platform& os) {
         RecordingConsole console;
         return InDirectory(dir, os, [&](Platform& in) { return RunUpdate(in, console); });
       }},
  };
}

pid_t Start(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& output) {
  return testkit::SpawnInPointDir(dir.path(), program, args, env, output);
}

int KilledAfter(const TempDir& dir, const std::string& program,
                const std::vector<std::string>& args, long delay_us) {
  // The child stays unreaped until Wait, so its pid cannot be reused before the kill, and a child
  // that has already ended keeps its own exit code.
  const pid_t pid = Start(dir, program, args);
  ::usleep(static_cast<useconds_t>(delay_us));
  ::kill(pid, SIGKILL);
  return Wait(pid);
}

// Mounting hides whatever the directory held, so files for the run must be put there afterwards.
SmallDisk::SmallDisk(const TempDir& dir, const std::string& size) : path_(dir.path()) {
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount(path_.c_str());
}

// Measures the mounted path but writes through `dir`, so both must be the same directory. A failed
// ASSERT only leaves this function, and the caller carries on.
void SmallDisk::FillUpTo(const TempDir& dir, const std::string& name, std::uint64_t room) const {
  struct statvfs fs{};
  ASSERT_EQ(::statvfs(path_.c_str(), &fs), 0);
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  ASSERT_GT(free, room);
  // With 65536 bytes free and a room of 4096, the file gets 61440 bytes.
  dir.Put(name, std::string(free - room, 'x'));
}

bool IsRandomWorkName(const std::string& n) {
  // The length test comes first, so the suffix comparison and the indexing below stay within the
  // string.
  if (n.size() != 12 || n.compare(8, 4, ".TMP") != 0) return false;
  for (std::size_t k = 0; k < 8; ++k) {
    if (n[k] < 'A' || n[k] > 'Y') return false;
  }
  return true;
}

std::vector<std::string> RandomWorkFiles(const TempDir& d, std::string_view sub) {
  std::vector<std::string> out;
  for (const std::string& n : d.Names(sub)) {
    if (IsRandomWorkName(n)) out.push_back(n);
  }
  return out;
}

std::vector<TPerson> StockWithDuplicates(int n) {
  std::vector<TPerson> out;
  for (int i = 0; i < n; ++i) {
    // i % 5 / 4 is 1 only where i % 5 is 4, so i = 3 and i = 4 are both STOCK 3. Nodes start again
    // at 1 after 60000 persons, which keeps them within 16 bits.
    out.push_back(Fips32Sender("STOCK " + std::to_string(i - i % 5 / 4),
                               static_cast<std::uint16_t>(i % 60000 + 1),
                               "C" + std::to_string(100000 + i)));
  }
  return out;
}

bool IsOldPlusWholeRecords(const std::string& before, const std::string& now) {
  // Checking the size first keeps the unsigned subtraction from wrapping; a partly written last
  // record leaves a remainder and gives false.
  return now.size() >= before.size() && now.compare(0, before.size(), before) == 0 &&
         (now.size() - before.size()) % kPersonSize == 0;
}

}  // namespace nachspur::reliability
