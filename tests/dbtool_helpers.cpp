// Helpers for the end-to-end tests of nachspdb and update.
#include "tests/dbtool_helpers.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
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

std::string ProgramsDir() {
  const char* bin = std::getenv("NACHSPUR_BIN");
  if (!bin) throw std::runtime_error("NACHSPUR_BIN is not set");
  return bin;
}

pid_t ProgramDir::Launch(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, int out,
                         std::optional<uid_t> uid, gid_t gid, bool own_group) const {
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
  std::vector<std::string> argv_s = argv;
  std::vector<char*> c_argv;
  for (auto& a : argv_s) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);

  // Only async-signal-safe calls between fork and exec: everything is prepared above.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (own_group) ::setpgid(0, 0);
    const int null_in = ::open("/dev/null", O_RDONLY);
    const int null_out = ::open("/dev/null", O_WRONLY);
    if (null_in < 0 || null_out < 0) ::_exit(127);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(out >= 0 ? out : null_out, STDOUT_FILENO);
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(*uid) != 0)) {
      ::_exit(127);
    }
    ::execve(c_argv[0], c_argv.data(), envp.data());
    ::_exit(127);
  }
  if (own_group) ::setpgid(pid, pid);  // also here, so that Stop never misses the group
  return pid;
}

Outcome ProgramDir::Collect(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, std::optional<uid_t> uid,
                            gid_t gid) const {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = Launch(argv, env, fds[1], uid, gid, false);
  ::close(fds[1]);
  Outcome r{0, {}};
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Outcome ProgramDir::Start(const std::string& name, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) const {
  std::vector<std::string> argv = {ProgramsDir() + "/" + name};
  argv.insert(argv.end(), args.begin(), args.end());
  return Collect(argv, env, std::nullopt, 0);
}

Outcome ProgramDir::Shell(const std::string& script, std::optional<uid_t> uid,
                          gid_t gid) const {
  return Collect({"/bin/sh", "-c", script}, {"BIN=" + ProgramsDir()}, uid, gid);
}

pid_t ProgramDir::Background(const std::string& script) const {
  return Launch({"/bin/sh", "-c", script}, {"BIN=" + ProgramsDir()}, -1, std::nullopt, 0,
                true);
}

void ProgramDir::Stop(pid_t group) {
  ::kill(-group, SIGKILL);
  ::waitpid(group, nullptr, 0);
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
