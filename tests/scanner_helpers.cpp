// Helpers of the scanner's end-to-end tests.
#include "tests/scanner_helpers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "persondata/address.h"
#include "support/console.h"

extern char** environ;

namespace nachspur::scane2e {
namespace fs = std::filesystem;

PointDir::PointDir(const std::string& autoexec) {
  std::string tmpl = "/tmp/nachspur-scan-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl + "/";
  if (!autoexec.empty()) fs::create_directory(path_ + autoexec);
}

PointDir::~PointDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void PointDir::Put(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ + name, std::ios::binary) << bytes;
}

std::string PointDir::Get(const std::string& name) const {
  std::ifstream in(path_ + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool PointDir::Has(const std::string& name) const { return fs::exists(path_ + name); }

std::vector<std::string> PointDir::List(const std::string& dir) const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_ + dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

Result PointDir::Nachspur(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) const {
  const char* bin = std::getenv("NACHSPUR_BIN");
  std::string program = std::string(bin ? bin : "build/bin") + "/nachspur";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e, name = entry.substr(0, entry.find('='));
    if (name.starts_with("LC_") || name.starts_with("NACHSPUR_") || name == "XP" ||
        name == "LANG" || name == "LANGUAGE" || env.count(name)) {
      continue;
    }
    env_strings.push_back(entry);
  }
  env_strings.push_back("LC_ALL=C.UTF-8");
  env_strings.push_back("NACHSPUR_HOME=" + path_);
  env_strings.push_back("XP=" + path_);
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_args, c_env;
  for (std::string& a : argv) c_args.push_back(a.data());
  for (std::string& e : env_strings) c_env.push_back(e.data());
  c_args.push_back(nullptr);
  c_env.push_back(nullptr);

  int pipefd[2];
  if (::pipe(pipefd) != 0) ADD_FAILURE() << "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, path_.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  Result result;
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
  } else {
    char buf[65536];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) result.out.append(buf, n);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  }
  ::close(pipefd[0]);
  return result;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string Console(const std::vector<std::string>& cp437_lines) {
  std::string out;
  for (const std::string& l : cp437_lines) out += Cp437ToUtf8Glyphs(l) + "\n";
  return out;
}

TPerson Person(const std::string& sender, std::uint8_t mailer, const std::string& code) {
  TPerson p;
  EXPECT_TRUE(MakePerson(sender, p)) << sender;
  p.Mailer = mailer;
  for (std::size_t k = 0; k < code.size() && k < kCodeLen; ++k) p.MailerC[k] = code[k];
  return p;
}

std::string Database(const std::vector<TPerson>& persons) {
  std::string out;
  auto put = [&out](const TPerson& p) {
    PersonBytes b = EncodePerson(p);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  };
  put(DBVersionstext());
  for (const TPerson& p : persons) put(p);
  return out;
}

}  // namespace nachspur::scane2e
