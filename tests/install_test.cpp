// The installed tools: cmake --install into a temporary DESTDIR, the programs run from there
// (with NACHSPUR_HOME set, or as a user without it), the manual pages render without warnings,
// the bash completions offer the programs' words, the README's crontab line works; an install
// into a temporary prefix as make install makes it (stripped and hardened programs, units
// systemd accepts) and its uninstall; and the Debian package holds the same files and passes
// lintian.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/records.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

#include "gtest/gtest.h"

namespace fs = std::filesystem;

namespace {

using nachspur::testkit::Person;

// What an install under the prefix /usr holds, relative to the prefix's parent.
const char* const kInstalledFiles[] = {
    "usr/bin/nachspur",
    "usr/bin/nachspdb",
    "usr/bin/nachspur-update",
    "usr/share/man/man1/nachspur.1.gz",
    "usr/share/man/man1/nachspdb.1.gz",
    "usr/share/man/man1/nachspur-update.1.gz",
    "usr/share/man/man5/NACHSPUR.CFG.5.gz",
    "usr/share/doc/nachspur/README.md",
    "usr/share/doc/nachspur/NACHSPUR.CFG.example",
    "usr/share/doc/nachspur/nachspur-scan.path",
    "usr/share/doc/nachspur/nachspur-scan.service",
    "usr/share/doc/nachspur/copyright",
    "usr/share/doc/nachspur/changelog.gz",
    "usr/share/bash-completion/completions/nachspur",
    "usr/share/bash-completion/completions/nachspdb",
    "usr/share/bash-completion/completions/nachspur-update",
};
// What only the Debian package holds, never an install from the sources.
const char* const kPackageOnlyFiles[] = {"usr/share/lintian/overrides/nachspur"};
// Everything the package holds.
const std::span<const char* const> kPackageFiles[] = {kInstalledFiles, kPackageOnlyFiles};

const char* const kPrograms[] = {"nachspur", "nachspdb", "nachspur-update"};

using nachspur::testkit::RunResult;
using nachspur::testkit::TempDir;

std::string ReadFile(const fs::path& path) { return nachspur::testkit::ReadBytes(path); }
void WriteFile(const fs::path& path, const std::string& bytes) { nachspur::testkit::WriteBytes(path, bytes); }

// A user and group to run as, instead of the test's own.
struct User {
  uid_t uid;
  gid_t gid;
};

// Runs `argv` (looked up in PATH) in `cwd` with the kit's clean environment plus `env`;
// HOME is `cwd` unless `env` sets it, so no test touches the real home. With `user`, the
// program runs as that user.
RunResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                     const std::map<std::string, std::string>& env = {},
                     std::optional<User> user = std::nullopt) {
  nachspur::testkit::RunOptions o;
  o.args.assign(argv.begin() + 1, argv.end());
  o.cwd = cwd;
  o.search_path = true;
  if (!env.count("HOME")) o.env.push_back("HOME=" + cwd.string());
  for (const auto& [name, value] : env) o.env.push_back(name + "=" + value);
  if (user) {
    o.uid = user->uid;
    o.gid = user->gid;
  }
  return nachspur::testkit::RunProgram(argv[0], o);
}

// The lines of `text`, without their "\n" and without the trailing blanks and zero bytes that
// fixed columns and a code's fill leave.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.substr(0, line.find_last_not_of(std::string(" \0", 2)) + 1));
  return lines;
}

// True when every line of `wanted` occurs in `text`, in this order (compared as by Lines).
::testing::AssertionResult HasLinesInOrder(const std::string& text,
                                           const std::vector<std::string>& wanted) {
  std::vector<std::string> lines = Lines(text);
  auto at = lines.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, lines.end(), w);
    if (at == lines.end())
      return ::testing::AssertionFailure() << "missing line \"" << w << "\" in:\n" << text;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The bytes of one person record.
std::string Bytes(const nachspur::TPerson& p) { return nachspur::testkit::RecordBytes({p}); }
// The version record of the current layout.
std::string VersionRecord() { return Bytes(nachspur::DBVersionstext()); }
// The version record of the layout 2.0.
std::string VersionRecord20() { return nachspur::testkit::Database20({}); }

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    destdir_ = root_ / "destdir";
    RunResult install =
        RunProgram({NACHSPUR_CMAKE, "--install", NACHSPUR_BUILD_DIR, "--prefix", "/usr"}, root_,
                   {{"DESTDIR", destdir_.string()}});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* dir : {"home", "xp/autoexec", "work"}) fs::create_directories(root_ / dir);
    fs::copy_file(destdir_ / "usr/share/doc/nachspur/NACHSPUR.CFG.example",
                  root_ / "xp/NACHSPUR.CFG");
  }

  // Runs an installed program in work/ with XP and NACHSPUR_HOME set.
  RunResult RunInstalled(const std::string& program, const std::vector<std::string>& args) {
    return RunInstalledWith(program, args, {{"XP", (root_ / "xp").string()},
                                            {"NACHSPUR_HOME", (root_ / "home").string()}});
  }

  // Runs an installed program in `cwd` (default work/) with exactly the variables of `env`
  // that the programs read (HOME: root_ unless set there), as `user` where given.
  RunResult RunInstalledWith(const std::string& program, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env,
                             std::optional<User> user = std::nullopt, fs::path cwd = {}) {
    std::vector<std::string> argv = {(destdir_ / "usr/bin" / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace("HOME", root_.string());
    return RunProgram(argv, cwd.empty() ? root_ / "work" : cwd, env, user);
  }

  // Every path below root_ but the installed tree, with its file's bytes ("/" for a
  // directory): what a run changed shows as a difference.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string rel = fs::relative(entry.path(), root_).string();
      if (rel.starts_with("destdir/usr/share")) continue;
      all[rel] = entry.is_directory() ? "/" : ReadFile(entry.path());
    }
    return all;
  }

  TempDir dir_;
  const fs::path root_ = dir_.path();
  fs::path destdir_;
};

TEST_F(InstallTest, PutsProgramsManualPagesAndDocsUnderThePrefix) {
  for (std::span<const char* const> files : kPackageFiles) {
    for (const char* file : files) {
      SCOPED_TRACE(file);
      EXPECT_TRUE(fs::is_regular_file(destdir_ / file));
    }
  }
  for (const char* program : {"nachspur", "nachspdb", "nachspur-update"})
    EXPECT_NE(fs::status(destdir_ / "usr/bin" / program).permissions() & fs::perms::owner_exec,
              fs::perms::none)
        << program;
  // The updater's build name would collide with other software in a system directory.
  EXPECT_FALSE(fs::exists(destdir_ / "usr/bin/update"));
  // The scan service names the scanner under the prefix; DESTDIR is only where it is staged.
  EXPECT_TRUE(HasLinesInOrder(ReadFile(destdir_ / "usr/share/doc/nachspur/nachspur-scan.service"),
                              {"ExecStart=/usr/bin/nachspur PUFFER.1"}));
}

// What bash offers for the last of `words` through the installed completion of `program`,
// called as bash calls it, sorted; the function is the one the file registers for `program`.
std::vector<std::string> Completions(const fs::path& file, const std::string& program,
                                     const std::vector<std::string>& words, const fs::path& cwd) {
  const char* script =
      "source \"$1\" || exit 1\n"
      "spec=$(complete -p \"$2\") || exit 1\n"
      "func=${spec#*-F }; func=${func%% *}\n"
      "shift 2; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
      "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
      "\"$func\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-c", script, "bash",
                                   file.string(), program, program};
  argv.insert(argv.end(), words.begin(), words.end());
  RunResult r = RunProgram(argv, cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> offered;
  for (const std::string& line : nachspur::testkit::Lines(r.out))
    if (!line.empty()) offered.push_back(line);
  std::sort(offered.begin(), offered.end());
  return offered;
}

// The completions offer each program's words (in the programs' own upper case, also for a
// word begun in lower case) and, for the scanner, the file names of the current directory.
TEST_F(InstallTest, BashCompletionsOfferTheProgramsWords) {
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  for (const char* file : {"PUFFER.1", "puffer 2", "stamm.txt"}) WriteFile(root_ / "work" / file, "");
  struct Case {
    std::string program;
    std::vector<std::string> words;  // after the program's name; the last is being completed
    std::vector<std::string> offered;  // sorted
  } cases[] = {
      {"nachspdb", {""}, {"--help", "--version", "DB", "DELEXC", "DUPEAUTO", "IMPORT", "SORT"}},
      {"nachspdb", {"d"}, {"DB", "DELEXC", "DUPEAUTO"}},
      {"nachspdb", {"so"}, {"SORT"}},
      {"nachspdb", {"--v"}, {"--version"}},
      {"nachspdb", {"SORT", ""}, {"ADRESSE", "MAILER", "NAME"}},
      {"nachspdb", {"sort", "m"}, {"MAILER"}},
      {"nachspdb", {"IMPORT", ""}, {"SL1"}},
      {"nachspdb", {"DB", ""}, {}},
      {"nachspdb", {"SORT", "NAME", ""}, {}},
      {"nachspur", {""}, {"--help", "--version", "PUFFER.1", "STAT", "puffer 2", "stamm.txt"}},
      {"nachspur", {"st"}, {"STAT", "stamm.txt"}},
      {"nachspur", {"PUF"}, {"PUFFER.1"}},
      {"nachspur", {"PUFFER.1", ""}, {}},
      {"nachspur-update", {""}, {"--help", "--version"}},
      {"nachspur-update", {"--h"}, {"--help"}},
      {"nachspur-update", {"--help", ""}, {}},
  };
  for (const Case& c : cases) {
    std::string line = c.program;
    for (const std::string& w : c.words) line += " [" + w + "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(Completions(destdir_ / "usr/share/bash-completion/completions" / c.program, c.program,
                          c.words, root_ / "work"),
              c.offered);
  }
}

TEST_F(InstallTest, ManualPagesRenderWithoutWarnings) {
  for (const char* file : kInstalledFiles) {
    std::string page = file;
    if (!page.starts_with("usr/share/man/")) continue;
    SCOPED_TRACE(page);
    RunResult man = RunProgram({"man", "--warnings", "-l", (destdir_ / page).string()}, root_,
                               {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}});
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("SEE ALSO"), std::string::npos) << man.out;
    // Every warning groff has, not only the ones man asks for, and the same page whether
    // groff reads its input as Latin-1 (plain groff) or converts it from UTF-8 first (-k, as
    // man does): the pages write every character beyond ASCII as a groff escape.
    std::string first;
    for (const char* options : {"-man -ww -Tutf8", "-k -man -ww -Tutf8"}) {
      SCOPED_TRACE(options);
      RunResult groff = RunProgram({"sh", "-c", std::string("gzip -dc \"$1\" | groff ") + options,
                                    "sh", (destdir_ / page).string()},
                                   root_);
      EXPECT_EQ(groff.status, 0);
      EXPECT_EQ(groff.err, "");
      if (!first.empty()) {
        EXPECT_TRUE(groff.out == first) << "a byte beyond ASCII reads differently without -k";
      }
      first = groff.out;
    }
    // apropos and whatis read the NAME section.
    RunResult lexgrog = RunProgram({"lexgrog", (destdir_ / page).string()}, root_);
    EXPECT_EQ(lexgrog.status, 0) << lexgrog.out << lexgrog.err;
  }
}

TEST_F(InstallTest, ScannerKeepsItsDatabaseInNachspurHomeAndReportsToTheXpDirectory) {
  // Two names at one address; the example configuration has ADRESSE and NACHRICHT on.
  WriteFile(root_ / "xp/PUFFER.1",
            "ABS: Hans Meier@2:240/5.1\r\n"
            "MAILER: FIPS/32 V1.0[12345]\r\n"
            "\r\n"
            "Hallo\r\n"
            "ABS: Otto Mueller@2:240/5.1\r\n"
            "MAILER: XP 3.20 R/AB12\r\n");

  RunResult scan = RunInstalled("nachspur", {(root_ / "xp/PUFFER.1").string()});

  EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
  EXPECT_TRUE(HasLinesInOrder(scan.out, {"Nachspur V2.1", "- Datenbanktest ... OK, 0 Sätze",
                                         "Gleiche Adresse: HANS MEIER & OTTO MUELLER (2:240/5.1)",
                                         "- 2 Nachricht(en) bearbeitet"}));
  EXPECT_EQ(ReadFile(root_ / "home/NACHSPUR.DAT"),
            VersionRecord() + Bytes(Person("HANS MEIER", {2, 240, 5, 1}, 4, "12345")) +
                Bytes(Person("OTTO MUELLER", {2, 240, 5, 1}, 1, "AB12")));
  EXPECT_FALSE(fs::exists(destdir_ / "usr/bin/NACHSPUR.DAT"));

  // Only the finished message is left, under a lower-case name in the lower-case directory.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(root_ / "xp/autoexec"))
    left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_match(left[0].filename().string(), std::regex("[a-y]{8}\\.zer")))
      << left[0];
  const std::string body = "*Gleiche Adresse:* HANS MEIER & OTTO MUELLER (2:240/5.1)\r\n\r\n";
  const std::string message = ReadFile(left[0]);
  EXPECT_TRUE(message.starts_with("EMP: /\xAFStatistik\r\nBET: Faker gefunden?\r\n")) << message;
  EXPECT_TRUE(message.ends_with("\r\nLEN:" + std::to_string(body.size()) + "\r\n\r\n" + body))
      << message;
}

TEST_F(InstallTest, DatabaseToolWorksOnTheDatabaseInNachspurHome) {
  WriteFile(root_ / "home/NACHSPUR.DAT", VersionRecord() +
                                             Bytes(Person("OTTO MUELLER", {2, 240, 7, 3}, 0, "")) +
                                             Bytes(Person("HANS MEIER", {2, 240, 5, 1}, 4, "12345")));

  RunResult list = RunInstalled("nachspdb", {"db"});
  EXPECT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_TRUE(
      HasLinesInOrder(list.out, {"DB-Modul zu Nachspur V2.1", "- Datenbanktest ... OK, 2 Sätze",
                                 "OTTO MUELLER         (2:240/7.3)",
                                 "HANS MEIER           (2:240/5.1)           FIPS/32:12345"}));

  RunResult sort = RunInstalled("nachspdb", {"SORT", "NAME"});
  EXPECT_EQ(sort.status, 0) << sort.out << sort.err;
  EXPECT_TRUE(
      HasLinesInOrder(sort.out, {"- Sortiere Datenbank nach Name", "- Datenbank sortiert!"}));
  EXPECT_EQ(ReadFile(root_ / "home/NACHSPUR.DAT"),
            VersionRecord() + Bytes(Person("HANS MEIER", {2, 240, 5, 1}, 4, "12345")) +
                Bytes(Person("OTTO MUELLER", {2, 240, 7, 3}, 0, "")));
  // The work files lived in NACHSPUR_HOME and are gone; the database before the sort is
  // kept beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "home"), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_regular_file(root_ / "home/NACHSPUR.BAK"));
}

TEST_F(InstallTest, UpdaterConvertsTheDatabaseInTheCurrentDirectory) {
  // Version 2.0: a 40-byte version record numbered 2000000, then 40-byte records.
  std::string v20_person = Bytes(Person("HANS MEIER", {2, 240, 5, 1}, 4, "12345", 7));
  v20_person.erase(39, 1);  // the code has 10 characters
  WriteFile(root_ / "work/NACHSPUR.DAT",
            VersionRecord20() + v20_person);

  RunResult update = RunInstalled("nachspur-update", {});

  EXPECT_EQ(update.status, 0) << update.out << update.err;
  EXPECT_EQ(update.out,
            "\nDB-UPDATER für Nachspur V2.1\n- Update benötigt 2000000 -> 2010000\n"
            "- Update durchgeführt\n");
  EXPECT_EQ(ReadFile(root_ / "work/NACHSPUR.DAT"),
            VersionRecord() + Bytes(Person("HANS MEIER", {2, 240, 5, 1}, 4, "12345", 7)));
  EXPECT_FALSE(fs::exists(root_ / "work/NACHSPUR.DA$"));
  EXPECT_FALSE(fs::exists(root_ / "home/NACHSPUR.DAT"));
}

// The user the unprivileged runs take: nobody where the test runs as root, else the test's
// own user.
std::optional<User> Unprivileged() {
  if (getuid() != 0) return std::nullopt;
  const passwd* pw = getpwnam("nobody");
  if (!pw) return std::nullopt;
  return User{pw->pw_uid, pw->pw_gid};
}

void GiveTo(const fs::path& path, std::optional<User> user) {
  if (user) {
    ASSERT_EQ(chown(path.c_str(), user->uid, user->gid), 0) << path;
  }
}

// Without NACHSPUR_HOME an installed program keeps its files in the user's data directory,
// made private on first use, and writes nothing beside itself; looking for the configuration,
// a missing one and --help make no directory.
TEST_F(InstallTest, UserWithoutNachspurHomeKeepsItsFilesInTheDataDirectory) {
  const std::optional<User> user = Unprivileged();
  if (getuid() == 0 && !user) GTEST_SKIP() << "no user nobody";
  for (const fs::path& p : {root_, destdir_, destdir_ / "usr", destdir_ / "usr/bin"})
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  const fs::path home = root_ / "user", xp = home / "xp";
  fs::create_directories(xp / "autoexec");
  for (const fs::path& p : {home, xp, xp / "autoexec"}) GiveTo(p, user);
  const fs::path buffer = xp / "PUFFER.1";
  WriteFile(buffer, "ABS: Hans Meier@2:240/5.1\r\nMAILER: FIPS/32 V1.0[12345]\r\n");
  const std::map<std::string, std::string> env = {{"HOME", home.string()},
                                                  {"XP", xp.string()}};
  const std::set<fs::path> programs = {destdir_ / "usr/bin/nachspur", destdir_ / "usr/bin/nachspdb",
                                       destdir_ / "usr/bin/nachspur-update"};

  // No configuration yet: refused, and nothing made.
  const auto before = Snapshot();
  RunResult refused = RunInstalledWith("nachspur", {buffer.string()}, env, user, home);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_EQ(refused.out, "CFG-DATEI nicht gefunden (NACHSPUR.CFG)\n");
  RunResult help = RunInstalledWith("nachspdb", {"--help"}, env, user, home);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(Snapshot(), before);

  fs::copy_file(destdir_ / "usr/share/doc/nachspur/NACHSPUR.CFG.example", xp / "NACHSPUR.CFG");
  RunResult scan = RunInstalledWith("nachspur", {buffer.string()}, env, user, home);
  EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
  const fs::path data = home / ".local/share/nachspur";
  EXPECT_EQ(ReadFile(data / "NACHSPUR.DAT"),
            VersionRecord() + Bytes(Person("HANS MEIER", {2, 240, 5, 1}, 4, "12345")));
  for (const fs::path& made : {home / ".local", home / ".local/share", data}) {
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    if (user) {
      EXPECT_EQ(st.st_uid, user->uid) << made;
    }
  }
  RunResult sort = RunInstalledWith("nachspdb", {"SORT", "NAME"}, env, user, home);
  EXPECT_EQ(sort.status, 0) << sort.out << sort.err;
  EXPECT_TRUE(HasLinesInOrder(sort.out, {"- Datenbanktest ... OK, 1 Sätze", "- Datenbank sortiert!"}));

  // XDG_DATA_HOME, where set, holds the directory instead.
  const fs::path xdg = root_ / "xdg";
  std::map<std::string, std::string> with_xdg = env;
  with_xdg["XDG_DATA_HOME"] = xdg.string();
  fs::create_directories(xdg);
  GiveTo(xdg, user);
  RunResult xdg_scan = RunInstalledWith("nachspur", {buffer.string()}, with_xdg, user, home);
  EXPECT_EQ(xdg_scan.status, 0) << xdg_scan.out << xdg_scan.err;
  EXPECT_TRUE(fs::is_regular_file(xdg / "nachspur/NACHSPUR.DAT"));

  std::set<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(destdir_ / "usr/bin")) beside.insert(entry.path());
  EXPECT_EQ(beside, programs);
}

// --help and --version, given alone, answer on standard output with status 0 and touch
// nothing; `nachspur-update --help` converts nothing.
TEST_F(InstallTest, HelpAndVersionAnswerAndTouchNothing) {
  std::string v20 = VersionRecord20();
  WriteFile(root_ / "work/NACHSPUR.DAT", v20);  // an old database the updater would convert
  const std::map<std::string, std::string> env = {{"HOME", (root_ / "user").string()},
                                                  {"XP", (root_ / "xp").string()}};
  const auto before = Snapshot();
  struct Case {
    std::string program, option;
    std::vector<std::string> lines;  // in this order
    std::string starts;
  } cases[] = {
      {"nachspur", "--version", {}, "Nachspur V2.1\n"},
      {"nachspdb", "--version", {}, "DB-Modul zu Nachspur V2.1\n"},
      {"nachspur-update", "--version", {}, "DB-UPDATER für Nachspur V2.1\n"},
      {"nachspur", "--help",
       {"Aufruf: NACHSPUR <Puffername>  (Beispiel: NACHSPUR PUFFER.1)",
        "Parameter für Sonderfunktionen (ANSTELLE eines Puffernamens!)",
        "     STAT : Statistik über komplette Datenbank"},
       "\n*****                             Nachspur V2.1"},
      {"nachspdb", "--help",
       {"Aufruf: NACHSPDB <Parameter>  (Beispiel: NACHSPDB DB)", "Parameter für Datenbankfunktionen",
        "    DUPEAUTO     : Dupes automatisch löschen"},
       "\n***** DB-Modul zu                              Nachspur V2.1"},
      {"nachspur-update", "--help", {}, "DB-UPDATER für Nachspur V2.1\n\n"
       "Aufruf: UPDATE  (im Verzeichnis von NACHSPUR.DAT)\n"
       "Wandelt eine Datenbank der Version 1 oder 2.0 in die Version 2.1 um.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.option);
    RunResult r = RunInstalledWith(c.program, {c.option}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.lines.empty()) {
      EXPECT_EQ(r.out, c.starts);
    } else {
      EXPECT_TRUE(r.out.starts_with(c.starts)) << r.out;
      EXPECT_TRUE(HasLinesInOrder(r.out, c.lines));
      EXPECT_EQ(r.out.find("Datenbanktest"), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(Snapshot(), before);
}

// Files as Linux editors write them: a list in UTF-8 (with a byte-order mark and LF) makes
// the database a CP437 list makes; a configuration's first statement after a mark counts;
// DATEIOUT drops its trailing blanks and keeps a UTF-8 path's bytes.
TEST_F(InstallTest, EditedFilesInUtf8WithAMarkAndTrailingBlanks) {
  const std::map<std::string, std::string> lists = {
      {"cp437", "J\x94rg M\x81ller@2:240/5.1\r\nR/AB12\r\nOtto@2:240/7.3\r\nR/XY\r\n"},
      {"utf8", "\xEF\xBB\xBFJ\xC3\xB6rg M\xC3\xBCller@2:240/5.1\nR/AB12\nOtto@2:240/7.3\nR/XY\n"},
  };
  std::map<std::string, std::string> databases;
  for (const auto& [name, list] : lists) {
    SCOPED_TRACE(name);
    const fs::path home = root_ / ("home-" + name), work = root_ / ("work-" + name);
    fs::create_directories(home);
    fs::create_directories(work);
    WriteFile(work / "SPURLIST.DAT", list);
    RunResult r = RunInstalledWith("nachspdb", {"IMPORT", "SL1"},
                                   {{"XP", (root_ / "xp").string()}, {"NACHSPUR_HOME", home.string()}},
                                   std::nullopt, work);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HasLinesInOrder(r.out, {"- 2 Datensätze importiert"}));
    databases[name] = ReadFile(home / "NACHSPUR.DAT");
  }
  EXPECT_EQ(databases["utf8"], databases["cp437"]);
  EXPECT_NE(databases["cp437"].find("J\x99RG M\x9ALLER"), std::string::npos);

  WriteFile(root_ / "xp/PUFFER.1",
            "ABS: Hans Meier@2:240/5.1\r\nMAILER: FIPS/32 V1.0[12345]\r\n"
            "ABS: Otto Mueller@2:240/5.1\r\nMAILER: XP 3.20 R/AB12\r\n");
  const fs::path utf8_dir = root_ / "j\xC3\xB6rg";
  fs::create_directories(utf8_dir);
  struct Case {
    std::string config;
    fs::path output;  // the file DATEIOUT names
  } cases[] = {
      {"\xEF\xBB\xBF" "ADRESSE\r\nDATEIOUT out.txt  \r\n", root_ / "work/out.txt"},
      {"\xEF\xBB\xBF" "ADRESSE\nEXCLUDE NAME J\xC3\xB6rg\nDATEIOUT " + (utf8_dir / "out.txt").string() + " \n",
       utf8_dir / "out.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    fs::remove(root_ / "home/NACHSPUR.DAT");
    WriteFile(root_ / "xp/NACHSPUR.CFG", c.config);
    RunResult scan = RunInstalled("nachspur", {(root_ / "xp/PUFFER.1").string()});
    EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
    EXPECT_TRUE(HasLinesInOrder(scan.out, {"Gleiche Adresse: HANS MEIER & OTTO MUELLER (2:240/5.1)"}));
    EXPECT_NE(ReadFile(c.output).find("Gleiche Adresse"), std::string::npos);
  }
  for (const auto& entry : fs::directory_iterator(root_ / "work"))
    EXPECT_EQ(entry.path().filename(), "out.txt");  // no "out.txt  "
}

// The crontab line of the README, as written there, under /bin/sh, for a buffer in either
// case: it scans a new buffer once, skips an unchanged one, tries again after a failed scan,
// and scans again a buffer rewritten after the scan began. The files' times are set, so no
// two fall in one second.
TEST_F(InstallTest, ReadmeCrontabLineScansEachBufferOnceAndRetriesFailures) {
  std::string line;
  {
    std::istringstream readme(ReadFile(NACHSPUR_SOURCE_DIR "/README.md"));
    for (std::string l; std::getline(readme, l);)
      if (l.starts_with("    */10 * * * * ")) line = l.substr(std::string("    */10 * * * * ").size());
  }
  ASSERT_FALSE(line.empty()) << "no crontab line in README.md";
  ASSERT_EQ(line.find('%'), std::string::npos);  // cron makes a newline of it

  for (const std::string buffer : {"PUFFER.1", "puffer.1"}) {
    SCOPED_TRACE(buffer);
    const fs::path home = root_ / ("cron-" + buffer), xp = home / "xp",
                   data = home / ".local/share/nachspur";
    fs::create_directories(xp / "autoexec");
    fs::create_directories(data);
    fs::copy_file(destdir_ / "usr/share/doc/nachspur/NACHSPUR.CFG.example", xp / "NACHSPUR.CFG");
    WriteFile(xp / buffer, "ABS: Hans Meier@2:240/5.1\r\nMAILER: FIPS/32 V1.0[12345]\r\n");
    const std::string path = (destdir_ / "usr/bin").string() + ":/usr/bin:/bin";
    auto touch = [&](const fs::path& file, const std::string& when) {
      ASSERT_EQ(RunProgram({"touch", "-d", when, file.string()}, home).status, 0) << file;
    };
    // Runs the line as cron would; the number of scans the log shows so far.
    auto cron = [&]() {
      RunResult r = RunProgram({"/bin/sh", "-c", line}, home, {{"HOME", home.string()}, {"PATH", path}});
      EXPECT_EQ(r.err, "");
      std::string log = ReadFile(xp / "nachspur.log");
      std::size_t scans = 0;
      for (std::size_t at = log.find("Nachspur V2.1\n"); at != std::string::npos;
           at = log.find("Nachspur V2.1\n", at + 1))
        ++scans;
      return scans;
    };

    touch(xp / buffer, "2001-01-01 10:00");
    EXPECT_EQ(cron(), 1u);  // no stamp yet
    EXPECT_TRUE(fs::exists(xp / ".nachspur-scan"));
    EXPECT_NE(ReadFile(xp / "nachspur.log").find("1 Nachricht(en) bearbeitet"), std::string::npos)
        << ReadFile(xp / "nachspur.log");
    EXPECT_EQ(cron(), 1u);  // unchanged

    // A rewrite after the scan began (the stamp is the start): scanned again.
    touch(xp / ".nachspur-scan", "2001-01-01 11:00");
    touch(xp / buffer, "2001-01-01 11:01");
    EXPECT_EQ(cron(), 2u);
    EXPECT_EQ(cron(), 2u);

    // A failing scan (a damaged database) leaves the old stamp: tried again.
    const std::string good = ReadFile(data / "NACHSPUR.DAT");
    WriteFile(data / "NACHSPUR.DAT", VersionRecord20());
    touch(xp / ".nachspur-scan", "2001-01-01 12:00");
    touch(xp / buffer, "2001-01-01 12:01");
    const auto stamp = fs::last_write_time(xp / ".nachspur-scan");
    EXPECT_EQ(cron(), 3u);
    EXPECT_NE(ReadFile(xp / "nachspur.log").find("Runtime error"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(xp / ".nachspur-scan"), stamp);
    EXPECT_EQ(cron(), 4u);  // still failing: still tried
    WriteFile(data / "NACHSPUR.DAT", good);
    EXPECT_EQ(cron(), 5u);
    EXPECT_EQ(cron(), 5u);

    // Without a buffer the line does nothing and says nothing.
    fs::remove(xp / buffer);
    EXPECT_EQ(cron(), 5u);
  }
}

// The systemd units start a scan for the buffer in either case: the path unit watches both
// names, and the service's PUFFER.1 finds the buffer the point software wrote as puffer.1.
TEST_F(InstallTest, ScanUnitsServeTheBufferInEitherCase) {
  const fs::path units = destdir_ / "usr/share/doc/nachspur";
  std::set<std::string> watched;
  for (const std::string& l : Lines(ReadFile(units / "nachspur-scan.path")))
    if (l.starts_with("PathChanged=")) watched.insert(l);
  EXPECT_EQ(watched, (std::set<std::string>{"PathChanged=%h/xp/PUFFER.1",
                                            "PathChanged=%h/xp/puffer.1"}));

  std::string args;
  for (const std::string& l : Lines(ReadFile(units / "nachspur-scan.service")))
    if (l.starts_with("ExecStart=/usr/bin/nachspur ")) args = l.substr(l.find(' ') + 1);
  ASSERT_EQ(args, "PUFFER.1");
  WriteFile(root_ / "xp/puffer.1", "ABS: Hans Meier@2:240/5.1\r\nMAILER: FIPS/32 V1.0[12345]\r\n");
  RunResult scan = RunInstalledWith("nachspur", {args}, {{"XP", (root_ / "xp").string()},
                                    {"NACHSPUR_HOME", (root_ / "home").string()}},
                                    std::nullopt, root_ / "xp");
  EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
  EXPECT_TRUE(HasLinesInOrder(scan.out, {"- 1 Nachricht(en) bearbeitet"})) << scan.out;
}

// An install as make install makes it: stripped, into `prefix` (staged below `destdir` where
// one is given), with the record of what it put in place for the uninstall in `record`.
RunResult InstallInto(const fs::path& prefix, const fs::path& record,
                      const fs::path& destdir = {}) {
  nachspur::testkit::RunOptions o;
  o.args = {"--install", NACHSPUR_BUILD_DIR, "--prefix", prefix.string(), "--strip",
            "--component", "nachspur"};
  o.env = {destdir.empty() ? "DESTDIR" : "DESTDIR=" + destdir.string(),
           "NACHSPUR_INSTALL_MANIFEST=" + record.string()};
  return nachspur::testkit::RunProgram(NACHSPUR_CMAKE, o);
}

// make uninstall of the install recorded in `record`.
RunResult Uninstall(const fs::path& record) {
  nachspur::testkit::RunOptions o;
  o.args = {"-DMANIFEST=" + record.string(), "-P", NACHSPUR_SOURCE_DIR "/cmake/uninstall.cmake"};
  return nachspur::testkit::RunProgram(NACHSPUR_CMAKE, o);
}

// Every path below `dir`, relative to it, a directory's with a trailing "/".
std::set<std::string> Tree(const fs::path& dir) {
  std::set<std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    all.insert(fs::relative(entry.path(), dir).string() + (entry.is_directory() ? "/" : ""));
  return all;
}

// What `readelf <option> -W` prints about `file`.
std::string Readelf(const std::string& option, const fs::path& file) {
  RunResult r = RunProgram({"readelf", option, "-W", file.string()}, file.parent_path());
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The prefix's name has a blank and a '%', which a unit's command line must quote and escape.
constexpr const char* kPrefixName = "pre fix%";

// An install into a prefix that already holds a foreign manual page (its directory is
// shared) and an empty share/doc/: the programs are stripped and hardened and still run;
// the uninstall, also after a second install over the first, removes every file and
// directory of the install and leaves what was there before.
TEST(PrefixInstallTest, InstallsStrippedHardenedProgramsAndUninstallRemovesThemAgain) {
  // Without readelf the programs' sections and symbols go unchecked.
  const bool readelf = std::system("command -v readelf >/dev/null 2>&1") == 0;
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path root = dir.path(), prefix = root / "tree" / kPrefixName;
  const fs::path record = root / "installed-files.txt";
  fs::create_directories(prefix / "share/man/man1");
  fs::create_directories(prefix / "share/doc");
  WriteFile(prefix / "share/man/man1/other.1", ".TH OTHER 1\n");
  const std::set<std::string> before = Tree(root / "tree");

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("install " + std::to_string(round));
    RunResult install = InstallInto(prefix, record);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  for (std::string file : kInstalledFiles) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::is_regular_file(prefix / file.substr(std::string("usr/").size())));
  }
  for (std::string file : kPackageOnlyFiles) {
    EXPECT_FALSE(fs::exists(prefix / file.substr(std::string("usr/").size()))) << file;
  }
  EXPECT_FALSE(fs::exists(prefix / "share/lintian"));
  EXPECT_TRUE(HasLinesInOrder(ReadFile(prefix / "share/doc/nachspur/nachspur-scan.service"),
                              {"ExecStart=\"" + prefix.string() + "%/bin/nachspur\" PUFFER.1"}));  // % as %%

  // A hardened build links its C library calls checked (the fortified open, __open_2, or a
  // __*_chk variant) beside the stack protector, and binds every symbol at start-up.
  const std::regex fortified("\\b__(\\w+_chk|open_2|openat_2)\\b");
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const fs::path installed = prefix / "bin" / program;
    RunResult version = RunProgram({installed.string(), "--version"}, root);
    EXPECT_EQ(version.status, 0) << version.err;
    if (!readelf) continue;
    const std::string sections = Readelf("--sections", installed);
    for (const char* section : {" .symtab ", " .debug_info ", " .comment "})
      EXPECT_EQ(sections.find(section), std::string::npos) << section << " in\n" << sections;
    if (NACHSPUR_HARDENED) {
      const std::string dynamic = Readelf("--dynamic", installed);
      EXPECT_TRUE(std::regex_search(dynamic, std::regex("\\(FLAGS\\) +BIND_NOW")));
      EXPECT_TRUE(std::regex_search(dynamic, std::regex("\\(FLAGS_1\\) +Flags: NOW PIE")))
          << dynamic;
      EXPECT_NE(Readelf("--segments", installed).find("GNU_RELRO"), std::string::npos);
      const std::string symbols = Readelf("--dyn-syms", installed);
      EXPECT_NE(symbols.find(" __stack_chk_fail"), std::string::npos);
      EXPECT_TRUE(std::regex_search(symbols, fortified)) << symbols;
    }
  }

  RunResult uninstall = Uninstall(record);
  EXPECT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(Tree(root / "tree"), before);
  EXPECT_FALSE(fs::exists(record));

  // Nothing recorded any more: nothing to do, said so.
  RunResult again = Uninstall(record);
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("nothing to uninstall"), std::string::npos) << again.err;
}

// A staged install (DESTDIR) is uninstalled from the stage: the programs already installed
// under the prefix itself, by a package for instance, are not the staged install's to remove.
TEST(PrefixInstallTest, UninstallOfAStagedInstallRemovesTheStageNotThePrefix) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path root = dir.path(), prefix = root / "usr", stage = root / "stage";
  const fs::path record = root / "installed-files.txt";
  for (const char* file : kInstalledFiles) {
    fs::create_directories((root / file).parent_path());
    WriteFile(root / file, "the package's\n");
  }
  const std::set<std::string> before = Tree(prefix);

  RunResult install = InstallInto(prefix, record, stage);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_TRUE(fs::is_regular_file(stage / fs::relative(prefix, "/") / "bin/nachspur"));
  RunResult uninstall = Uninstall(record);
  EXPECT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
  EXPECT_FALSE(fs::exists(stage)) << uninstall.out;
  EXPECT_EQ(Tree(prefix), before);
  for (const char* file : kInstalledFiles) {
    EXPECT_EQ(ReadFile(root / file), "the package's\n") << file;
  }
}

// systemd accepts the installed units as they are: the service names the installed scanner
// by its full path. (A unit naming a program that is not there fails the same check.)
TEST(PrefixInstallTest, SystemdVerifiesTheInstalledUnits) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no systemd-analyze";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path root = dir.path(), prefix = root / kPrefixName, units = prefix / "share/doc/nachspur";
  fs::create_directories(root / "home");
  fs::create_directory(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  auto verify = [&](const std::vector<fs::path>& files) {
    std::vector<std::string> argv = {"systemd-analyze", "--user", "verify"};
    for (const fs::path& f : files) argv.push_back(f.string());
    return RunProgram(argv, root,
                      {{"HOME", (root / "home").string()}, {"XDG_RUNTIME_DIR", (root / "run").string()}});
  };
  WriteFile(root / "probe.service", "[Service]\nType=oneshot\nExecStart=/bin/true\n");
  RunResult probe = verify({root / "probe.service"});
  if (probe.status != 0) GTEST_SKIP() << "systemd-analyze cannot run here: " << probe.err;

  RunResult install = InstallInto(prefix, root / "installed-files.txt");
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  RunResult verified = verify({units / "nachspur-scan.path", units / "nachspur-scan.service"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.err, "");

  fs::remove(prefix / "bin/nachspur");
  RunResult missing = verify({units / "nachspur-scan.path", units / "nachspur-scan.service"});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("is not executable"), std::string::npos) << missing.err;
}

// Packs the build tree into `out`; the path of the .deb, empty (with a failure) when none.
fs::path BuildDeb(const fs::path& out) {
  RunResult cpack =
      RunProgram({NACHSPUR_CPACK, "-G", "DEB", "--config",
                  std::string(NACHSPUR_BUILD_DIR) + "/CPackConfig.cmake", "-B", out.string()},
                 out);
  EXPECT_EQ(cpack.status, 0) << cpack.out << cpack.err;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().extension() == ".deb") deb = entry.path();
  EXPECT_FALSE(deb.empty()) << cpack.out;
  return deb;
}

TEST(PackageTest, DebHoldsProgramsManualPagesAndDocsAndNamesItsLibraries) {
  if (std::system("command -v dpkg-deb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dpkg-deb";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path out = dir.path();
  const fs::path deb = BuildDeb(out);
  ASSERT_FALSE(deb.empty());

  RunResult contents = RunProgram({"dpkg-deb", "--contents", deb.string()}, out);
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (std::span<const char* const> files : kPackageFiles) {
    for (const char* file : files) {
      SCOPED_TRACE(file);
      EXPECT_NE(contents.out.find(" ./" + std::string(file) + "\n"), std::string::npos)
          << contents.out;
    }
  }
  RunResult depends = RunProgram({"dpkg-deb", "--field", deb.string(), "Depends"}, out);
  for (const char* library : {"libc6", "libncursesw6"})
    EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;
  // A hardened build carries the C++ run-time inside the programs; the others link it.
  if (!NACHSPUR_HARDENED) {
    EXPECT_NE(depends.out.find("libstdc++6"), std::string::npos) << depends.out;
  }

  RunResult extract = RunProgram({"dpkg-deb", "--extract", deb.string(), (out / "root").string()}, out);
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(HasLinesInOrder(ReadFile(out / "root/usr/share/doc/nachspur/nachspur-scan.service"),
                              {"ExecStart=/usr/bin/nachspur PUFFER.1"}));
}

// lintian finds no error and no warning in the package, but for the placeholder maintainer
// address that only a configure-time setting replaces, and (in a hardened build) no missing
// hardening.
TEST(PackageTest, LintianFindsNothingButThePlaceholderAddress) {
  if (std::system("command -v dpkg-deb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dpkg-deb";
  if (std::system("command -v lintian >/dev/null 2>&1") != 0) GTEST_SKIP() << "no lintian";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path deb = BuildDeb(dir.path());
  ASSERT_FALSE(deb.empty());
  RunResult maintainer = RunProgram({"dpkg-deb", "--field", deb.string(), "Maintainer"}, dir.path());
  const bool placeholder = maintainer.out.find("@localhost>") != std::string::npos;

  RunResult lintian = RunProgram(
      {"lintian", "--display-info", "--tag-display-limit", "0", deb.string()}, dir.path());
  std::vector<std::string> errors;
  for (const std::string& line : Lines(lintian.out)) {
    if (line.starts_with("I: ")) {
      // The sanitizer builds are not hardened; their packages are only for tests.
      if (NACHSPUR_HARDENED && line.find(": hardening-") != std::string::npos) errors.push_back(line);
      continue;
    }
    if (!line.starts_with("E: ") && !line.starts_with("W: ")) continue;
    const bool address = line.find(" bogus-mail-host") != std::string::npos &&
                         line.find("@localhost") != std::string::npos;
    if (!(placeholder && address)) errors.push_back(line);
  }
  EXPECT_TRUE(errors.empty()) << lintian.out << lintian.err;
  EXPECT_NE(lintian.status, 127) << lintian.err;
}

}  // namespace
