// A program directory with links and leftovers in it, file systems without locking, and the
// owner and mode of a database that a command replaces.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "platform/posix_platform.h"

#include "scanner/scanner.h"

#include "testkit/fault_platform.h"
#include "testkit/recording_console.h"
#include "testkit/test_platform.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

std::string LinkText(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

// The commands that replace the whole database, as the real programs run them.
struct Rewrite {
  std::string program;
  std::vector<std::string> args;
};
const std::vector<Rewrite> kRewrites = {
    {"nachspdb", {"SORT", "NAME"}},
    {"nachspdb", {"DUPEAUTO"}},
    {"nachspdb", {"DELEXC"}},
    {"update", {}},
};

// The command's input in `d` (the in-process table's scenario), with the database moved to
// `data`/real.dat and NACHSPUR.DAT a relative link to it.
void PrepareLinked(const Command& c, const TempDir& d, const TempDir& data) {
  c.prepare(d);
  data.Put("real.dat", d.Get("NACHSPUR.DAT"));
  ::unlink((d.path() + "NACHSPUR.DAT").c_str());
  ASSERT_EQ(::symlink(("../" + data.path().substr(5) + "real.dat").c_str(),
                      (d.path() + "NACHSPUR.DAT").c_str()),
            0);
}

Command Named(const std::vector<Command>& table, const std::string& name) {
  for (const Command& c : table) {
    if (c.name == name) return c;
  }
  throw std::runtime_error(name);
}

std::string CommandName(const Rewrite& r) {
  if (r.program == "update") return "UPDATE";
  return r.args.size() == 2 ? r.args[0] + " " + r.args[1] : r.args[0];
}

const Rewrite& RewriteNamed(const std::string& name) {
  for (const Rewrite& r : kRewrites) {
    if (CommandName(r) == name) return r;
  }
  throw std::runtime_error(name);
}

TEST(LinkTest, SymlinkedDatabaseStaysALinkWithItsTargetRewritten) {
  for (const Rewrite& r : kRewrites) {
    SCOPED_TRACE(CommandName(r));
    TempDir plain;
    const Command c = Named(Commands(plain), CommandName(r));
    c.prepare(plain);
    ASSERT_EQ(Wait(Start(plain, r.program, r.args)), 0);

    TempDir d, data;
    PrepareLinked(c, d, data);
    const std::string link = LinkText(d.path() + "NACHSPUR.DAT");
    const std::vector<std::string> names = d.Names();
    const std::string before = data.Get("real.dat");
    ASSERT_EQ(Wait(Start(d, r.program, r.args)), 0);
    EXPECT_EQ(LinkText(d.path() + "NACHSPUR.DAT"), link);
    EXPECT_EQ(data.Get("real.dat"), plain.Get("NACHSPUR.DAT"));
    EXPECT_EQ(d.Names(), names);
    // The database tool keeps the file as it was beside it; the updater keeps none.
    if (r.program == "update") {
      EXPECT_EQ(data.Names(), std::vector<std::string>{"real.dat"});
    } else {
      EXPECT_EQ(data.Names(), (std::vector<std::string>{"NACHSPUR.BAK", "real.dat"}));
      EXPECT_EQ(data.Get("NACHSPUR.BAK"), before);
    }
  }
}

// A dangling link as the database: the database is made where the link points.
TEST(LinkTest, DanglingDatabaseLinkGetsItsDatabaseAtTheTarget) {
  TempDir d, data;
  d.Put("NACHSPUR.CFG", "MAILER\r\nRAM\r\n");
  ASSERT_EQ(::symlink((data.path() + "new.dat").c_str(), (d.path() + "NACHSPUR.DAT").c_str()), 0);
  EXPECT_EQ(Wait(Start(d, "nachspdb", {"SORT", "NAME"})), 0);
  EXPECT_EQ(data.Get("new.dat").size(), kPersonSize);
  EXPECT_EQ(LinkText(d.path() + "NACHSPUR.DAT"), data.path() + "new.dat");
}

// What an interrupted run left at the fixed work names: a file, a dangling link, a link to a
// file of the user (which must stay as it is), in any case of the name.
TEST(LeftoverTest, LeftoversAtFixedWorkNamesAreRemovedFirst) {
  struct Case {
    std::string command;
    std::string name;
    std::string kind;  // "file", "dangling", "link"
  };
  const Case cases[] = {
      {"SORT NAME", "Dest.TMP", "dangling"}, {"SORT NAME", "Dest.TM2", "file"},
      {"SORT NAME", "dest.tmp", "link"},     {"DUPEAUTO", "DEST.TM2", "dangling"},
      {"UPDATE", "NACHSPUR.DA$", "dangling"}, {"UPDATE", "nachspur.da$", "link"},
      {"UPDATE", "NACHSPUR.DA$", "file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command + " " + k.name + " " + k.kind);
    TempDir d, other;
    const Command c = Named(Commands(d), k.command);
    c.prepare(d);
    const std::vector<std::string> names = d.Names();
    const std::string at = d.path() + k.name;
    other.Put("mine", "the user's file");
    if (k.kind == "file") d.Put(k.name, "left over");
    if (k.kind == "dangling") {
      ASSERT_EQ(::symlink((other.path() + "gone").c_str(), at.c_str()), 0);
    }
    if (k.kind == "link") {
      ASSERT_EQ(::symlink((other.path() + "mine").c_str(), at.c_str()), 0);
    }
    const Rewrite& r = RewriteNamed(k.command);
    EXPECT_EQ(Wait(Start(d, r.program, r.args)), 0);
    std::vector<std::string> after = d.Names();
    std::erase(after, "NACHSPUR.BAK");  // the database tool's backup, not a leftover
    EXPECT_EQ(after, names);
    EXPECT_EQ(other.Get("mine"), "the user's file");
  }
}

TEST(LeftoverTest, DirectoryAtAFixedWorkNameIsError5WithItsName) {
  for (const std::string& name : {std::string("Dest.TMP"), std::string("NACHSPUR.DA$")}) {
    SCOPED_TRACE(name);
    TempDir d, out;
    const Rewrite& r = RewriteNamed(name == "NACHSPUR.DA$" ? "UPDATE" : "SORT NAME");
    Named(Commands(d), CommandName(r)).prepare(d);
    const std::string before = d.Get("NACHSPUR.DAT");
    ASSERT_EQ(::mkdir((d.path() + name).c_str(), 0755), 0);
    EXPECT_EQ(Wait(Start(d, r.program, r.args, {}, out.path() + "console")), 5);
    // The updater works in the current directory.
    const std::string dir = r.program == "update" ? "./" : d.path();
    EXPECT_NE(out.Get("console").find("Runtime error 5 at create " + dir + name + "."),
              std::string::npos)
        << out.Get("console");
    EXPECT_EQ(d.Get("NACHSPUR.DAT"), before);
  }
}

// --- Owner and mode of a replaced database ---

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
  return st;
}

// Sets the process's umask while it lives; the programs started meanwhile inherit it.
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }

 private:
  mode_t before_;
};

// Each rewrite, by the real program, on a database of mode 640 and 600 under umask 022, as
// the file itself or as the target of a link: the new database has the old one's mode, and
// (as root, who may give it away) the old owner and group, here those of nobody.
TEST(OwnerTest, RewritesKeepOwnerGroupAndMode) {
  const passwd* nobody = ::getpwnam("nobody");
  const bool root = ::geteuid() == 0 && nobody;
  const uid_t uid = root ? nobody->pw_uid : ::geteuid();
  const gid_t gid = root ? nobody->pw_gid : ::getegid();
  const Umask usual(022);
  for (const Rewrite& r : kRewrites) {
    for (const mode_t mode : {0640, 0600}) {
      for (const bool linked : {false, true}) {
        SCOPED_TRACE(CommandName(r) + " mode " + std::to_string(mode) +
                     (linked ? " through a link" : ""));
        TempDir d, data;
        const Command c = Named(Commands(d), CommandName(r));
        if (linked) {
          PrepareLinked(c, d, data);
        } else {
          c.prepare(d);
        }
        const std::string db = linked ? data.path() + "real.dat" : d.path() + "NACHSPUR.DAT";
        const std::string before = linked ? data.Get("real.dat") : d.Get("NACHSPUR.DAT");
        ASSERT_EQ(::chmod(db.c_str(), mode), 0);
        if (root) {
          ASSERT_EQ(::chown(db.c_str(), uid, gid), 0);
        }
        ASSERT_EQ(Wait(Start(d, r.program, r.args)), 0);
        const struct stat st = StatOf(db);
        EXPECT_NE(linked ? data.Get("real.dat") : d.Get("NACHSPUR.DAT"), before);  // replaced
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
      }
    }
  }
}

// A database that a command creates has the mode of any new file: 0666 less the umask.
TEST(OwnerTest, NewDatabaseHasTheUsualModeOfANewFile) {
  for (const mode_t mask : {022, 002, 077}) {
    SCOPED_TRACE(mask);
    TempDir d;
    d.Put("NACHSPUR.CFG", "");
    {
      const Umask set(mask);
      ASSERT_EQ(Wait(Start(d, "nachspdb", {"SORT", "NAME"})), 0);
    }
    EXPECT_EQ(StatOf(d.path() + "NACHSPUR.DAT").st_mode & 07777, 0666 & ~mask);
  }
}

// The modes of the files a run creates, read at their creation, and of the database's
// work file at its replacement.
class ModeWatch : public testkit::TestPlatform {
 public:
  using TestPlatform::TestPlatform;
  std::unique_ptr<File> CreateNew(const std::string& path) override {
    auto f = PosixPlatform::CreateNew(path);
    if (f) created[path] = StatOf(path).st_mode & 07777;
    return f;
  }
  void Replace(const std::string& tmp, const std::string& target) override {
    replaced = StatOf(tmp).st_mode & 07777;
    PosixPlatform::Replace(tmp, target);
  }
  std::map<std::string, mode_t> created;
  mode_t replaced = 0;
};

// A private database is never readable by others on the way: every work file of a rewrite
// is created with no bit for the group and others, and is given the old mode only when it
// is complete. Even the process's umask 0 does not open it.
TEST(OwnerTest, WorkFilesOfAPrivateDatabaseAreNeverReadableByOthers) {
  const Umask none(0);
  for (const Rewrite& r : kRewrites) {
    for (const mode_t mode : {0600, 0640, 0666}) {
      SCOPED_TRACE(CommandName(r) + " mode " + std::to_string(mode));
      TempDir d;
      const Command c = Named(Commands(d), CommandName(r));
      c.prepare(d);
      ASSERT_EQ(::chmod((d.path() + "NACHSPUR.DAT").c_str(), mode), 0);
      ModeWatch os({{"NACHSPUR_HOME", d.path()}, {"XP", d.path()}});
      EXPECT_EQ(c.run(os), 0);
      EXPECT_FALSE(os.created.empty());
      for (const auto& [path, bits] : os.created) {
        EXPECT_EQ(bits, mode & 0600) << path;
      }
      EXPECT_EQ(os.replaced, mode);
      EXPECT_EQ(StatOf(d.path() + "NACHSPUR.DAT").st_mode & 07777, mode);
    }
  }
}

// A file system that cannot lock, in-process: flock fails as such file systems fail it, and
// every command runs as it runs with the lock.
class NoLockPlatform : public testkit::TestPlatform {
 public:
  NoLockPlatform(int err, const std::map<std::string, std::string>& vars)
      : TestPlatform(vars), err_(err) {}

 protected:
  int LockDescriptor(int, int) override { return err_; }

 private:
  int err_;
};

TEST(NoLockTest, CommandsRunWhereTheFileSystemCannotLock) {
  for (int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    TempDir names;
    for (const Command& c : Commands(names)) {
      SCOPED_TRACE(c.name + " errno " + std::to_string(err));
      TempDir with_lock, without;
      const Command a = Named(Commands(with_lock), c.name);
      const Command b = Named(Commands(without), c.name);
      a.prepare(with_lock);
      b.prepare(without);
      testkit::TestPlatform real({{"NACHSPUR_HOME", with_lock.path()}, {"XP", with_lock.path()}});
      NoLockPlatform unlockable(err, {{"NACHSPUR_HOME", without.path()}, {"XP", without.path()}});
      const int expected = a.run(real);
      EXPECT_EQ(b.run(unlockable), expected);
      EXPECT_EQ(without.Get("NACHSPUR.DAT"), with_lock.Get("NACHSPUR.DAT"));
    }
  }
}

// Running without the lock is only for where locking fails: a lock held elsewhere is seen.
TEST(NoLockTest, ALockHeldElsewhereIsStillSeen) {
  TempDir d;
  const int held = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  PosixPlatform os;
  EXPECT_EQ(os.TryLock(d.path()), nullptr);
  ::close(held);
  EXPECT_NE(os.TryLock(d.path()), nullptr);
}

#ifdef NACHSPUR_NO_FLOCK_SHIM
// The real programs with flock failing as on a file system without locks (a preloaded
// library): every command runs.
TEST(NoLockTest, RealProgramsRunWithoutLocking) {
  const std::string preload = std::string("LD_PRELOAD=") + NACHSPUR_NO_FLOCK_SHIM;
  struct Run {
    std::string command;  // the scenario of the in-process table
    std::string program;
    std::vector<std::string> args;
  };
  const Run runs[] = {
      {"scanner buffer mode", "nachspur", {"PUFFER.1"}},
      {"STAT", "nachspur", {"STAT"}},
      {"STAT", "nachspdb", {"DB"}},
      {"SORT NAME", "nachspdb", {"SORT", "NAME"}},
      {"DUPEAUTO", "nachspdb", {"DUPEAUTO"}},
      {"DELEXC", "nachspdb", {"DELEXC"}},
      {"IMPORT SL1", "nachspdb", {"IMPORT", "SL1"}},
      {"UPDATE", "update", {}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.program + " " + (r.args.empty() ? "" : r.args[0]));
    TempDir plain, shimmed, out;
    Named(Commands(plain), r.command).prepare(plain);
    Named(Commands(shimmed), r.command).prepare(shimmed);
    ASSERT_EQ(Wait(Start(plain, r.program, r.args)), 0);
    EXPECT_EQ(Wait(Start(shimmed, r.program, r.args, {preload}, out.path() + "console")), 0)
        << out.Get("console");
    EXPECT_EQ(shimmed.Get("NACHSPUR.DAT"), plain.Get("NACHSPUR.DAT"));
  }
}
#endif

// An execute-only program directory cannot be opened for the lock: a user who may use the
// database in it still runs a scan of the statistics.
TEST(NoLockTest, ExecuteOnlyProgramDirectoryRunsWithoutTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir d, out;
  Named(Commands(d), "STAT").prepare(d);
  d.Put("NACHSPUR.CFG", "MAILER\r\nADRESSE\r\nNACHRICHT\r\nRAM\r\n");  // no output file there
  ::chmod((d.path() + "NACHSPUR.DAT").c_str(), 0666);
  ::chmod((d.path() + "AUTOEXEC").c_str(), 0777);
  ::chmod(out.path().c_str(), 0777);
  ::chmod(d.path().c_str(), 0711);
  const pid_t pid = testkit::Spawn(Bin("nachspur"),
                                   {.args = {"STAT"},
                                    .cwd = d.path(),
                                    .env = {"NACHSPUR_HOME=" + d.path(), "XP=" + d.path()},
                                    .out_file = out.path() + "console",
                                    .err_to_out = true,
                                    .uid = 65534,
                                    .gid = 65534});
  EXPECT_EQ(Wait(pid), 0) << out.Get("console");
  ::chmod(d.path().c_str(), 0700);
}

// What may lie in AUTOEXEC under the name of a report body or a work file without being one
// of the program's own files: a scan with an output neither reads it (its bytes reach no
// output), nor removes it, nor waits on it.
TEST(ForeignFileTest, NeitherReadNorRemovedNorWaitedFor) {
  struct Case {
    std::string what;
    std::function<void(const TempDir& d, const std::string& at)> make;
    bool needs_root = false;
  };
  const std::string secret = "*Gleiche Adresse:* SECRET\r\n";
  auto link_to = [](std::string target) {
    return [target](const TempDir& d, const std::string& at) {
      ASSERT_EQ(::symlink((target.starts_with('/') ? target : d.path() + target).c_str(),
                          at.c_str()), 0);
    };
  };
  const Case cases[] = {
      {"a link to a private file", link_to("secret.txt")},
      {"a link to an empty file", link_to("empty.txt")},
      {"a link to /dev/zero", link_to("/dev/zero")},
      {"a link to a directory", link_to("AUTOEXEC")},
      {"a FIFO", [](const TempDir&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a socket",
       [](const TempDir&, const std::string& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(at.size(), sizeof addr.sun_path);
         std::copy(at.begin(), at.end(), addr.sun_path);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
      {"a hard link", [](const TempDir& d, const std::string& at) {
         ASSERT_EQ(::link((d.path() + "secret.txt").c_str(), at.c_str()), 0);
       }},
      {"another user's file", [&](const TempDir&, const std::string& at) {
         testkit::WriteBytes(at, secret);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       }, true},
      {"another user's empty file", [](const TempDir&, const std::string& at) {
         testkit::WriteBytes(at, "");
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       }, true},
  };
  for (const Case& c : cases) {
    for (const char* name : {"AAAAAAAA.ZE2", "AAAAAAAA.TMP"}) {
      SCOPED_TRACE(c.what + " as " + name);
      if (c.needs_root && ::geteuid() != 0) {
        std::cout << "[ skipped  ] " << c.what << ": needs root to own a file of another user\n";
        continue;
      }
      TempDir d;
      d.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT out.txt\r\n");
      d.Put("NACHSPUR.DAT", Database({Fips32Sender("HANS", 1, "H1")}));
      d.Put("PUFFER.1", Buffer({Fips32Sender("OTTO", 1, "O1")}));
      d.MakeDir("AUTOEXEC");
      d.Put("secret.txt", secret);
      ::chmod((d.path() + "secret.txt").c_str(), 0600);
      d.Put("empty.txt", "");
      const std::string at = d.path() + "AUTOEXEC/" + name;
      c.make(d, at);
      struct stat before{}, after{};
      ASSERT_EQ(::lstat(at.c_str(), &before), 0);
      ASSERT_EQ(WaitAtMost(Start(d, "nachspur", {"PUFFER.1"}), 30), 0);
      ASSERT_EQ(::lstat(at.c_str(), &after), 0) << "removed";
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(d.Get("secret.txt"), secret);
      EXPECT_EQ(d.Get("out.txt"), "*Gleiche Adresse:* HANS & OTTO (2:240/1.1)\r\n\r\n");
      const std::vector<std::string> names = d.Names("AUTOEXEC");
      ASSERT_EQ(names.size(), 2u);
      for (const std::string& n : names) {
        if (n != name) {
          EXPECT_EQ(d.Get("AUTOEXEC/" + n).find("SECRET"), std::string::npos) << n;
        }
      }
    }
  }
}

// Another program directory's run on the same AUTOEXEC removes a work file this run has just
// created, taking it for a stale one of its own, before this run has locked it: the run
// draws a new name and finishes.
class RemovesFreshWorkFiles : public testkit::TestPlatform {
 public:
  int removed = 0;
  std::unique_ptr<File> CreateNew(const std::string& path) override {
    auto f = PosixPlatform::CreateNew(path);
    if (f && path.ends_with(".TMP") && removed < 2 && ::unlink(path.c_str()) == 0) ++removed;
    return f;
  }
};

TEST(ForeignFileTest, AWorkFileRemovedBeforeItsLockIsDrawnAgain) {
  TempDir d;
  d.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nNACHRICHT\r\n");
  d.Put("NACHSPUR.DAT", Database({Fips32Sender("HANS", 1, "H1")}));
  d.Put("PUFFER.1", Buffer({Fips32Sender("OTTO", 1, "O1")}));
  d.MakeDir("AUTOEXEC");
  RemovesFreshWorkFiles real;
  FaultPlatform os(real);
  os.env["NACHSPUR_HOME"] = d.path();
  os.env["XP"] = d.path();
  RecordingConsole console;
  EXPECT_EQ(RunScanner(" " + d.path() + "PUFFER.1", os, console), 0);
  EXPECT_EQ(real.removed, 2);  // the body's work file and the message's
  const std::vector<std::string> names = d.Names("AUTOEXEC");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".ZER"));
  EXPECT_NE(d.Get("AUTOEXEC/" + names[0]).find("HANS & OTTO"), std::string::npos);
}

}  // namespace
}  // namespace nachspur::reliability
