// Helpers for the end-to-end tests of nachspdb and update.
#include "tests/dbtool_helpers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "dbtool/db_test_support.h"

extern char** environ;

namespace nachspur::e2e {

std::vector<std::string> Outcome::lines() const {
  std::vector<std::string> v;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    v.push_back(out.substr(start, nl - start));
  }
  if (start < out.size()) v.push_back(out.substr(start));
  return v;
}

ProgramDir::ProgramDir() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         ("nachspdb-e2e-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
}

ProgramDir::~ProgramDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void ProgramDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(dir_ / name, std::ios::binary) << bytes;
}

std::string ProgramDir::Read(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ProgramDir::Exists(const std::string& name) const {
  return std::filesystem::exists(dir_ / name);
}

std::vector<std::string> ProgramDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    names.push_back(e.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

Outcome ProgramDir::Start(const std::string& name, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) const {
  const char* bin = std::getenv("NACHSPUR_BIN");
  if (!bin) throw std::runtime_error("NACHSPUR_BIN is not set");
  const std::string program = std::string(bin) + "/" + name;

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("NACHSPUR_") || v.starts_with("XP=") || v.starts_with("LC_") ||
        v.starts_with("LANG=")) {
      continue;
    }
    envs.push_back(v);
  }
  envs.push_back("LC_ALL=C.UTF-8");
  envs.push_back("NACHSPUR_HOME=" + dir_.string());
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : envs) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + program);
  }
  Outcome r{0, {}};
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TPerson Rec(std::string_view name, TAdresse a, std::uint8_t mailer, std::string_view code,
            std::uint8_t status) {
  TPerson p = testing::Person(name, a, mailer, code);
  p.Status = status;
  return p;
}

std::string Db(const std::vector<TPerson>& persons) {
  auto v = EncodePerson(DBVersionstext());
  std::string out(v.begin(), v.end());
  for (const TPerson& p : persons) {
    auto b = EncodePerson(p);
    out.append(b.begin(), b.end());
  }
  return out;
}

std::vector<TPerson> Records(const std::string& db_bytes) {
  std::vector<TPerson> v;
  for (std::size_t off = kPersonSize; off + kPersonSize <= db_bytes.size(); off += kPersonSize) {
    v.push_back(DecodePerson(reinterpret_cast<const unsigned char*>(db_bytes.data() + off)));
  }
  return v;
}

std::vector<std::string> StartLines(long persons) {
  return {"DB-Modul zu Nachspur V2.1",
          "- Datenbanktest ... OK, " + std::to_string(persons) + " Sätze"};
}

}  // namespace nachspur::e2e
