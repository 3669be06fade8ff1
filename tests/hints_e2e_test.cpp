// The hints of nachspur and nachspdb on standard error where a person is stuck: a
// configuration that is missing or cannot be read, a program directory that is none, a
// directory named as the buffer, and the database of an earlier version beside an installed
// program. Standard output and the exit codes stay as they are without the hint.
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/records.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

namespace fs = std::filesystem;
using testkit::RunResult;

// A configuration the runs can read.
const std::string kConfig = testkit::CrLf({"RAM", "MAILER"});
const std::string kCfgMissing = "CFG-DATEI nicht gefunden (NACHSPUR.CFG)\n";

// How each program is run where it needs its configuration: the scanner on a buffer, the
// database tool listing the database (on a pipe).
struct Program {
  std::string name;
  std::vector<std::string> args;
};
const Program kPrograms[] = {{"nachspur", {"PUFFER.1"}}, {"nachspdb", {"DB"}}};

// The user nobody, where the test runs as root (who reads and enters anything).
std::optional<passwd> Nobody() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return std::nullopt;
  return *pw;
}

// The example line where this build's installed example (or the Debian package's) is there.
std::string ExampleHint(const std::string& program) {
  for (const std::string example :
       {std::string(NACHSPUR_TEST_INSTALL_DOCDIR) + "/NACHSPUR.CFG.example",
        std::string("/usr/share/doc/nachspur/NACHSPUR.CFG.example")}) {
    if (fs::is_regular_file(example)) return program + ": Beispiel: " + example + "\n";
  }
  return "";
}

// A point's directories in one temporary directory: xp/ (XP, with autoexec/), home/
// (NACHSPUR_HOME), user/ (HOME, XDG_DATA_HOME below it) and work/ (the current directory).
// Where the test runs as root, everything belongs to nobody and the programs run as nobody.
class Point {
 public:
  Point() {
    for (const char* dir : {"xp/autoexec", "home", "user/.local/share", "work"}) tmp_.MakeDir(dir);
    tmp_.Put("xp/PUFFER.1",
             testkit::CrLf({"ABS: Hans Meier@2:240/5.1", "MAILER: FIPS/32 V1.0[12345]"}));
    if (nobody_) {
      ::chmod(tmp_.path().c_str(), 0755);
      for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
        EXPECT_EQ(::chown(e.path().c_str(), nobody_->pw_uid, nobody_->pw_gid), 0) << e.path();
      }
    }
  }
  std::string operator/(const std::string& name) const { return tmp_ / name; }
  const testkit::TempDir& dir() const { return tmp_; }

  // Runs `program` in work/ with the point's variables, less or overridden by `env`.
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const {
    testkit::RunOptions o;
    o.args = args;
    o.cwd = tmp_ / "work";
    o.env = {"HOME=" + tmp_ / "user", "XDG_DATA_HOME=" + tmp_ / "user/.local/share",
             "XP=" + tmp_ / "xp", "NACHSPUR_HOME=" + tmp_ / "home"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    if (nobody_) {
      o.uid = nobody_->pw_uid;
      o.gid = nobody_->pw_gid;
    }
    o.timeout_seconds = 60;
    return testkit::RunProgram(testkit::Bin(program), o);
  }

 private:
  testkit::TempDir tmp_{"hints"};
  std::optional<passwd> nobody_ = Nobody();
};

// A socket under `path`: an entry that is no directory and that open refuses (ENXIO).
void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// A configuration that is not there names the places searched, in order and each once, and
// the installed example; one that is there and cannot be read says why. The defined line and
// exit code 1 stay, and nothing is created.
TEST(HintsE2E, ConfigurationNotReadSaysWhereAndWhy) {
  if (::geteuid() == 0 && !Nobody()) GTEST_SKIP() << "no user nobody to read without root's rights";
  enum Put { kNone, kUnreadable, kSocket };
  struct Case {
    std::string what;
    Put put;
    std::string name;  // the configuration's name below the point
    std::vector<std::string> env;
    std::string hint;  // what follows "<program>: "; the example line follows a kNone's
  } cases[] = {
      {"none anywhere", kNone, "", {}, "NACHSPUR.CFG nicht gefunden in: {xp}, {home}, ./"},
      {"XP unset: the current directory once", kNone, "", {"XP"},
       "NACHSPUR.CFG nicht gefunden in: ./, {home}"},
      {"XP the program directory: once", kNone, "", {"XP={home}"},
       "NACHSPUR.CFG nicht gefunden in: {home}, ./"},
      {"no read permission", kUnreadable, "xp/NACHSPUR.CFG", {},
       "{xp}NACHSPUR.CFG: keine Leseberechtigung"},
      {"no read permission, in lower case in the program directory", kUnreadable,
       "home/nachspur.cfg", {}, "{home}nachspur.cfg: keine Leseberechtigung"},
      {"a socket", kSocket, "xp/NACHSPUR.CFG", {}, "{xp}NACHSPUR.CFG: kann nicht gelesen werden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Point point;
    const auto fill = [&](std::string s) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{xp}", point / "xp/"},
                                       {"{home}", point / "home/"}}) {
        for (std::size_t at; (at = s.find(key)) != std::string::npos;)
          s.replace(at, key.size(), value);
      }
      return s;
    };
    if (c.put == kSocket) MakeSocket(point / c.name);
    if (c.put == kUnreadable) {
      point.dir().Put(c.name, kConfig);
      ASSERT_EQ(::chmod((point / c.name).c_str(), 0), 0);
    }
    std::vector<std::string> env;
    for (const std::string& e : c.env) env.push_back(fill(e));
    for (const Program& p : kPrograms) {
      SCOPED_TRACE(p.name);
      const RunResult r = point.Run(p.name, p.args, env);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, kCfgMissing);
      const std::string example = c.put == kNone ? ExampleHint(p.name) : "";
      EXPECT_EQ(r.err, p.name + ": " + fill(c.hint) + "\n" + example);
    }
    EXPECT_EQ(point.dir().Names("home"), c.name.starts_with("home/")
                                             ? std::vector<std::string>{"nachspur.cfg"}
                                             : std::vector<std::string>{});
    EXPECT_EQ(point.dir().Names("user/.local/share"), std::vector<std::string>{});
  }
}

// NACHSPUR_HOME that names no directory: both programs end with their run-time error as
// ever, after a hint that names the variable's value as it is set.
TEST(HintsE2E, ProgramHomeThatIsNoDirectory) {
  Point point;
  point.dir().Put("xp/NACHSPUR.CFG", kConfig);
  point.dir().Put("file", "");
  const std::string titles[] = {"Nachspur V2.1", "DB-Modul zu Nachspur V2.1"};
  for (const std::string home : {point / "missing", point / "file", point / "missing/"}) {
    for (int i = 0; i < 2; ++i) {
      const Program& p = kPrograms[i];
      SCOPED_TRACE(p.name + " with NACHSPUR_HOME=" + home);
      const RunResult r = point.Run(p.name, {i == 0 ? "STAT" : "DB"}, {"NACHSPUR_HOME=" + home});
      EXPECT_EQ(r.status, 3);
      const std::string dir = home.ends_with("/") ? home : home + "/";
      EXPECT_EQ(r.out, titles[i] +
                           "\n\nFehlerklartext: Pfad nicht gefunden\nRuntime error 3 at open " +
                           dir + ".\n");
      EXPECT_EQ(r.err, p.name + ": NACHSPUR_HOME \"" + home + "\" ist kein Verzeichnis\n");
    }
  }
  EXPECT_EQ(point.dir().Get("file"), "");
}

// A directory named as the buffer is said to be one, instead of the not-found hint; the
// usage text on standard output and exit code 1 stay as for a name that names nothing.
TEST(HintsE2E, BufferThatIsADirectory) {
  Point point;
  point.dir().Put("xp/NACHSPUR.CFG", kConfig);
  const RunResult missing = point.Run("nachspur", {"NOSUCH.1"});
  ASSERT_EQ(missing.err, "nachspur: Puffer \"NOSUCH.1\" nicht gefunden\n");
  for (const std::string dir : {point / "xp", std::string("."), std::string(" ../xp/ ")}) {
    SCOPED_TRACE(dir);
    const RunResult r = point.Run("nachspur", {dir});
    EXPECT_EQ(r.status, missing.status);
    EXPECT_EQ(r.out, missing.out);
    const std::string typed = dir.substr(
        dir.find_first_not_of(' '), dir.find_last_not_of(' ') - dir.find_first_not_of(' ') + 1);
    EXPECT_EQ(r.err, "nachspur: \"" + typed + "\" ist ein Verzeichnis\n");
  }
  EXPECT_EQ(point.dir().Names("home"), std::vector<std::string>{});
}

// Runs commands where this build's install prefix is `tree`: in a private mount namespace
// (of its own user namespace where the test is not root), `tree` bound over the prefix, so
// that the programs copied there run from their install bin/ and nothing outside the test's
// directory changes.
class InstalledTree {
 public:
  explicit InstalledTree(std::string tree) : tree_(std::move(tree)) {}

  // Empty where the namespace can be made here, else why not.
  std::string Unavailable() const {
    const RunResult r = Run("/bin/true", {}, {});
    return r.status == 0 ? "" : "no private mount namespace here: " + r.err;
  }

  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::string& cwd = "/") const {
    testkit::RunOptions o;
    o.search_path = true;
    o.args = {"--mount", "--propagation", "private"};
    if (::geteuid() != 0) o.args.push_back("--map-root-user");
    o.args.insert(o.args.end(),
                  {"/bin/sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh",
                   tree_, NACHSPUR_TEST_INSTALL_PREFIX, program});
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = cwd;
    o.env = env;
    o.timeout_seconds = 60;
    return testkit::RunProgram("unshare", o);
  }

 private:
  std::string tree_;
};

// The installed programs in their install bin/, with a database of an earlier version beside
// them (no NACHSPUR_HOME): the first run, which creates the database in the data directory,
// names the old one; standard output and the exit code are those of a run without it, and
// the old one stays as it was. A run on a database that exists, or with NACHSPUR_HOME, says
// nothing. A missing configuration points to the installed example.
TEST(HintsE2E, OlderDatabaseBesideTheInstalledPrograms) {
  testkit::TempDir tmp("installed");
  const fs::path prefix = NACHSPUR_TEST_INSTALL_PREFIX;
  const fs::path bin = tmp / "tree" / fs::relative(NACHSPUR_TEST_INSTALL_BINDIR, prefix);
  const fs::path doc = tmp / "tree" / fs::relative(NACHSPUR_TEST_INSTALL_DOCDIR, prefix);
  fs::create_directories(bin);
  fs::create_directories(doc);
  for (const char* program : {"nachspur", "nachspdb"})
    fs::copy_file(testkit::Bin(program), bin / program);
  fs::copy_file(NACHSPUR_SOURCE_DIR "/doc/NACHSPUR.CFG.example", doc / "NACHSPUR.CFG.example");
  const InstalledTree installed(tmp / "tree");
  if (const std::string why = installed.Unavailable(); !why.empty()) GTEST_SKIP() << why;

  for (const char* dir : {"user", "xp/autoexec", "ph", "work"}) tmp.MakeDir(dir);
  tmp.Put("xp/NACHSPUR.CFG", kConfig);
  tmp.Put("xp/PUFFER.1",
          testkit::CrLf({"ABS: Hans Meier@2:240/5.1", "MAILER: FIPS/32 V1.0[12345]"}));
  const std::string old = testkit::Database({testkit::Person("OTTO ALT", {2, 240, 7, 3})});
  const std::string data = tmp / "user/.local/share/nachspur/";
  const std::vector<std::string> env = {"HOME=" + tmp / "user", "XP=" + tmp / "xp", "NACHSPUR_HOME",
                                        "XDG_DATA_HOME", "NACHSPUR_FREE_MEMORY=4000000"};
  const std::string installed_bin = std::string(NACHSPUR_TEST_INSTALL_BINDIR) + "/";
  struct Case {
    std::string what, program;
    std::vector<std::string> args;
    std::string beside;  // the old database's name beside the programs
    std::vector<std::string> env{};
    bool hinted = true;
  } cases[] = {
      {"scan", "nachspur", {tmp / "xp/PUFFER.1"}, "NACHSPUR.DAT"},
      {"statistics", "nachspur", {"STAT"}, "NACHSPUR.DAT"},
      {"listing", "nachspdb", {"DB"}, "NACHSPUR.DAT"},
      {"sort, lower case", "nachspdb", {"SORT", "NAME"}, "nachspur.dat"},
      {"NACHSPUR_HOME set", "nachspur", {"STAT"}, "NACHSPUR.DAT", {"NACHSPUR_HOME=" + tmp / "ph"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> run_env = env;
    run_env.insert(run_env.end(), c.env.begin(), c.env.end());
    // Without the old database: what a first run prints.
    const auto fresh = [&] {
      fs::remove_all(tmp / "user/.local");
      fs::remove_all(tmp / "ph");
      tmp.MakeDir("ph");
    };
    fresh();
    const RunResult plain = installed.Run(installed_bin + c.program, c.args, run_env, tmp / "work");
    ASSERT_EQ(plain.err, "") << plain.out;
    // With it.
    fresh();
    testkit::WriteBytes(bin / c.beside, old);
    const RunResult first = installed.Run(installed_bin + c.program, c.args, run_env, tmp / "work");
    EXPECT_EQ(first.status, plain.status);
    EXPECT_EQ(first.out, plain.out);
    EXPECT_EQ(first.err, c.hinted ? c.program + ": \xC3\xA4ltere Datenbank " + installed_bin +
                                        c.beside + " gefunden, siehe README (Umzug)\n"
                                  : "");
    const RunResult again = installed.Run(installed_bin + c.program, c.args, run_env, tmp / "work");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(testkit::ReadBytes(bin / c.beside), old);
    EXPECT_EQ(testkit::ReadBytes((c.hinted ? data : tmp / "ph/") + "NACHSPUR.DAT").substr(0, 41),
              testkit::Database({}));
    fs::remove(bin / c.beside);
  }

  fs::remove(tmp / "xp/NACHSPUR.CFG");
  for (const char* program : {"nachspur", "nachspdb"}) {
    SCOPED_TRACE(program);
    const RunResult r = installed.Run(installed_bin + program, {"DB"}, env, tmp / "work");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kCfgMissing);
    EXPECT_EQ(r.err, std::string(program) + ": NACHSPUR.CFG nicht gefunden in: " + tmp / "xp/" +
                         ", " + data + ", ./\n" + program +
                         ": Beispiel: " + NACHSPUR_TEST_INSTALL_DOCDIR + "/NACHSPUR.CFG.example\n");
  }
}

}  // namespace
}  // namespace nachspur
