// Scenarios for the reliability tests.
#include "tests/reliability/reliability_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dbtool/dbtool.h"
#include "persondata/address.h"
#include "scanner/scanner.h"
#include "support/console.h"
#include "util/update.h"
#include "testkit/recording_console.h"

namespace nachspur::reliability {

TPerson Person(const std::string& name, std::uint16_t node, const std::string& code) {
  TPerson p;
  MakePerson(name + "@2:240/" + std::to_string(node) + ".1", p);
  p.Mailer = MFIPS32;
  std::copy(code.begin(), code.end(), p.MailerC.begin());
  return p;
}

std::string Database(const std::vector<TPerson>& persons) {
  std::string out;
  auto add = [&](const TPerson& p) {
    PersonBytes b = EncodePerson(p);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  };
  add(DBVersionstext());
  for (const TPerson& p : persons) add(p);
  return out;
}

std::string Buffer(const std::vector<TPerson>& senders) {
  std::string out;
  for (const TPerson& p : senders) {
    std::string name(NameText(p));
    name.erase(name.find_last_not_of(' ') + 1);
    std::string code(CodeText(p).substr(0, CodeText(p).find('\0')));
    out += "ABS: " + name + "@" + AdrString(p.Adresse) + "\r\n";
    out += "MAILER: FIPS/32 V1.0[" + code + "]\r\n\r\nText\r\n";
  }
  return out;
}

namespace {

// 450 persons: more than one sort run, a few duplicate names, some excluded.
std::vector<TPerson> Stock() {
  std::vector<TPerson> persons;
  for (int i = 0; i < 450; ++i) {
    std::string name = "PERSON " + std::to_string((i * 7919) % 420);
    persons.push_back(Person(name, static_cast<std::uint16_t>(i + 1),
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
    senders.push_back(Person("NEW SENDER " + std::to_string(i),
                             static_cast<std::uint16_t>(1000 + i), "N" + std::to_string(i)));
  }
  senders.push_back(Person("OTHER NAME", 5, "X1"));
  senders.push_back(Person("CODE SHARER", 2000, "C10008"));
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
  std::string out;
  TPerson v = DBVersionstext();
  v.Adresse = {2, 0, 0, 0};
  PersonBytes b = EncodePerson(v);
  out.append(reinterpret_cast<const char*>(b.data()), 40);
  for (const TPerson& p : Stock()) {
    if (out.size() > 40 * 300) break;
    b = EncodePerson(p);
    out.append(reinterpret_cast<const char*>(b.data()), 40);
  }
  return out;
}

int InDirectory(const TempDir& dir, const std::function<int()>& run) {
  char old[4096];
  if (!::getcwd(old, sizeof old)) throw std::runtime_error("getcwd");
  if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir");
  struct Back {
    const char* to;
    ~Back() { (void)::chdir(to); }
  } back{old};
  return run();
}

}  // namespace

std::vector<Command> Commands(const TempDir& dir) {
  auto tool = [&dir](std::string tail) {
    return [&dir, tail](Platform& os) {
      RecordingConsole console;
      return InDirectory(dir, [&] { return RunDbTool(tail, os, console); });
    };
  };
  auto scanner = [&dir](std::string tail) {
    return [&dir, tail](Platform& os) {
      RecordingConsole console;
      return InDirectory(dir, [&] { return RunScanner(tail, os, console); });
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
         return InDirectory(dir, [&] { return RunUpdate(os, console); });
       }},
  };
}

std::string Bin(const std::string& program) {
  const char* bin = std::getenv("NACHSPUR_BIN");
  return std::string(bin ? bin : "build/bin") + "/" + program;
}

pid_t Start(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& output) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
  ::setenv("NACHSPUR_HOME", dir.path().c_str(), 1);
  ::setenv("XP", dir.path().c_str(), 1);
  for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(122);
  std::string path = Bin(program);
  std::vector<char*> argv{path.data()};
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  ::_exit(121);
}

int WaitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

namespace {

int Status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int Wait(pid_t pid) { return Status(WaitStatus(pid)); }

int WaitAtMost(pid_t pid, int seconds) {
  for (int k = 0; k < seconds * 100; ++k) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return Status(status);
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

bool IsOldPlusWholeRecords(const std::string& before, const std::string& now) {
  return now.size() >= before.size() && now.compare(0, before.size(), before) == 0 &&
         (now.size() - before.size()) % kPersonSize == 0;
}

}  // namespace nachspur::reliability
