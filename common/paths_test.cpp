/*
 * Checks the path helpers in two ways. The case-blind lookups run through PosixPlatform against
 * real files in a temporary directory, while the home and program directory rules run on a
 * MemoryPlatform, whose environment, password home, executable directory and files each case sets
 * itself. That keeps the results independent of the account and machine running the tests. The
 * recorded directory modes show what a call created, which lets the tests also prove that nothing
 * was made.
 */
#include "common/paths.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "platform/posix_platform.h"

#include "testkit/memory_platform.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

// Members are initialised in the order of declaration, so tmp_ must stay above dir_, which takes
// its path. The tests append names straight to dir_, and FindCaseBlind does the same, so that path
// has to end in '/'.
class PathsOnDiskTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& bytes) { tmp_.Put(name, bytes); }
  PosixPlatform os_;
  testkit::TempDir tmp_{"paths"};
  const std::string dir_ = tmp_.path();
};

TEST_F(PathsOnDiskTest, FindsFixedNamesWhateverTheirCase) {
  // Only the small spelling exists at first, so the match must come from the directory listing.
  // This needs a file system that tells case apart.
  Put("nachspur.cfg", "x");
  EXPECT_EQ(FindCaseBlind(os_, dir_, "NACHSPUR.CFG"), dir_ + "nachspur.cfg");
  Put("NACHSPUR.CFG", "y");
  EXPECT_EQ(FindCaseBlind(os_, dir_, "NACHSPUR.CFG"), dir_ + "NACHSPUR.CFG");  // exact wins
  // With no match the name comes back in the spelling asked for, ready for a file that is yet to
  // be created.
  EXPECT_EQ(FindCaseBlind(os_, dir_, "NACHSPUR.DAT"), dir_ + "NACHSPUR.DAT");  // new name
  ::mkdir((dir_ + "autoexec").c_str(), 0755);
  // A directory is found as well as a file, since the listing is compared by name alone.
  EXPECT_EQ(FindCaseBlind(os_, dir_, "AUTOEXEC"), dir_ + "autoexec");
}

TEST_F(PathsOnDiskTest, UserPathsKeepTheirCase) {
  Put("Puffer.1", "x");
  EXPECT_EQ(ResolveUserPath(os_, dir_ + "Puffer.1"), dir_ + "Puffer.1");
  // The path returned has the spelling on disk, not the one typed.
  EXPECT_EQ(ResolveUserPath(os_, dir_ + "PUFFER.1"), dir_ + "Puffer.1");
  EXPECT_EQ(ResolveUserPath(os_, dir_ + "other"), dir_ + "other");
}

TEST(PathsTest, DirectoriesEndInOneSlash) {
  EXPECT_EQ(DirWithSlash(""), "./");
  EXPECT_EQ(DirWithSlash("/home/point/xp"), "/home/point/xp/");
  EXPECT_EQ(DirWithSlash("/home/point/xp/"), "/home/point/xp/");
  char a0[] = "nachspur", a1[] = "puffer.1", a2[] = "x";
  char* argv[] = {a0, a1, a2};
  // argv[0] is not part of the tail, so a count of 1 gives an empty string rather than a blank.
  EXPECT_EQ(CommandTail(1, argv), "");
  EXPECT_EQ(CommandTail(3, argv), " puffer.1 x");
}

// The program directory in its order: NACHSPUR_HOME, an executable's directory that already
// holds the programs' files (never the install bin/), the user's data directory.
// The home at the start of a path becomes "~", only as a whole directory; HOME comes first,
// the password entry where HOME is no absolute path.
TEST(PathsTest, HomeAsTilde) {
  // `home` is the value of HOME, with nullopt leaving it unset. "/home/point/" checks that a
  // trailing slash is dropped before the comparison, and "/" that such a home shortens nothing.
  struct Case {
    std::optional<std::string> home;
    std::string path, want;
  } cases[] = {
      {"/home/point", "/home/point/.local/share/nachspur/NACHSPUR.DAT",
       "~/.local/share/nachspur/NACHSPUR.DAT"},
      {"/home/point/", "/home/point/db/NACHSPUR.DAT", "~/db/NACHSPUR.DAT"},
      {"/home/point", "/home/point", "~"},
      {"/home/point", "/home/pointer/NACHSPUR.DAT", "/home/pointer/NACHSPUR.DAT"},
      {"/home/point", "/srv/home/point/NACHSPUR.DAT", "/srv/home/point/NACHSPUR.DAT"},
      {"/", "/srv/NACHSPUR.DAT", "/srv/NACHSPUR.DAT"},
      {"relative", "/pw/NACHSPUR.DAT", "~/NACHSPUR.DAT"},  // the password entry's /pw
      {std::nullopt, "/pw/x", "~/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.path);
    MemoryPlatform os;
    if (c.home) os.env["HOME"] = *c.home;
    // Set in every case, so the rows with an absolute HOME also show that the password entry does
    // not override it.
    os.password_home = "/pw";
    EXPECT_EQ(HomeAsTilde(os, c.path), c.want);
  }
}

TEST(PathsTest, ProgramDirectoryInItsOrder) {
  // This must name one of the two directories that IsInstallBinDir was built with. Otherwise the
  // install row would find the database beside the program and get `bin` back instead of the
  // user's data directory.
  const std::string bin = DirWithSlash(NACHSPUR_TEST_INSTALL_BINDIR);
  // Each row changes what one step of the search sees. The password home is "/pw" throughout and
  // HOME mostly "/h", so the wanted path tells which source was used.
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string exe_dir;
    std::string exe_file;  // put into the executable's directory; empty: none
    std::optional<std::string> password_home;
    std::string want;
  } cases[] = {
      {"NACHSPUR_HOME wins", {{"NACHSPUR_HOME", "/p"}, {"HOME", "/h"}}, "/prog/", "NACHSPUR.DAT",
       "/pw", "/p/"},
      {"an empty NACHSPUR_HOME counts as unset", {{"NACHSPUR_HOME", ""}, {"HOME", "/h"}},
       "/prog/", "", "/pw", "/h/.local/share/nachspur/"},
      {"a database beside the program", {{"HOME", "/h"}}, "/prog/", "NACHSPUR.DAT", "/pw",
       "/prog/"},
      {"a configuration in any case", {{"HOME", "/h"}}, "/prog/", "nachspur.cfg", "/pw", "/prog/"},
      {"another file does not count", {{"HOME", "/h"}}, "/prog/", "NACHSPUR.DA", "/pw",
       "/h/.local/share/nachspur/"},
      {"never the install bin/", {{"HOME", "/h"}}, bin, "NACHSPUR.DAT", "/pw",
       "/h/.local/share/nachspur/"},
      {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "/x/"}, {"HOME", "/h"}}, "/prog/", "", "/pw",
       "/x/nachspur/"},
      {"a relative XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}}, "/prog/",
       "", "/pw", "/h/.local/share/nachspur/"},
      {"a relative HOME: the password entry", {{"HOME", "h"}}, "/prog/", "", "/pw",
       "/pw/.local/share/nachspur/"},
      {"no HOME: the password entry", {}, "/prog/", "", "/pw", "/pw/.local/share/nachspur/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform os;
    os.env = c.env;
    os.exe_dir = c.exe_dir;
    os.password_home = c.password_home;
    // The key is the plain joined path, which is why each exe_dir in the table ends in '/'.
    if (!c.exe_file.empty()) os.files[c.exe_dir + c.exe_file] = "x";
    EXPECT_EQ(ProgramDirectory(os), c.want);
    EXPECT_TRUE(os.directory_modes.empty());  // finding it creates nothing
  }
  // With neither a variable nor a password entry to give a home, the search runs out of places and
  // must throw.
  MemoryPlatform homeless;
  homeless.password_home = std::nullopt;
  try {
    ProgramDirectory(homeless);
    // Reached only if the call returns; without it a missing exception would pass unnoticed.
    ADD_FAILURE() << "no error without a home";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 3);
  }
}

// The taking of the lock makes only the user's data directory, with its parents, private.
TEST(PathsTest, OnlyTheUserDataDirectoryIsMadeWhenMissing) {
  MemoryPlatform os;
  os.env = {{"HOME", "/h"}};
  // The directory is missing but is not the user's data directory, so it must not be created.
  MakeMissingDataDirectory(os, "/elsewhere/");
  EXPECT_TRUE(os.directory_modes.empty());
  MakeMissingDataDirectory(os, "/h/.local/share/nachspur/");
  // The map holds each directory made with its mode: the missing parents get 0700 too, not just
  // the last one.
  EXPECT_EQ(os.directory_modes,
            (std::map<std::string, unsigned>{{"/h/", 0700},
                                             {"/h/.local/", 0700},
                                             {"/h/.local/share/", 0700},
                                             {"/h/.local/share/nachspur/", 0700}}));
}

}  // namespace
}  // namespace nachspur
