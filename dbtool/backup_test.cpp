// NACHSPUR.BAK: the commands that change the database keep it as it was beside it, whether
// the file system exchanges the old file with the new one or only a copy can be made; the
// commands that end before the change leave the backup there as it was.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "platform/posix_platform.h"

#include "dbtool/dbtool.h"
#include "dbtool/sort.h"

#include "testkit/fault_platform.h"
#include "testkit/recording_console.h"
#include "testkit/records.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

using testkit::Database;
using testkit::ReadBytes;
using testkit::RecordsWithEqualKeys;
using testkit::TempDir;

constexpr char kConfig[] = "RAM\r\nEXCLUDE NAME MEIER X\r\n";

std::string List(int entries) {
  std::string list;
  for (int i = 0; i < entries; ++i) {
    list += "Person " + std::to_string(i) + "@2:240/" + std::to_string(i + 1) + ".0\r\nR/code" +
            std::to_string(i) + "\r\n";
  }
  return list;
}

// The facts of one name in the directory; exists false where there is none.
struct Entry {
  bool exists = false;
  ino_t inode = 0;
  nlink_t links = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};

Entry EntryAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_ino, st.st_nlink, st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Runs the database tool in-process with `tmp` as program directory, XP, home and current
// directory, on `os`.
int RunIn(FaultPlatform& os, const TempDir& tmp, const std::string& command) {
  os.env["NACHSPUR_HOME"] = os.env["XP"] = os.env["HOME"] = tmp.path();
  os.env["XDG_DATA_HOME"] = tmp / "share";
  os.working_dir = tmp.path();
  RecordingConsole console;
  return RunDbTool(" " + command, os, console);
}

struct Change {
  const char* command;
  bool import;  // appends in place (else the database is replaced)
};
const Change kChanges[] = {
    {"DELEXC", false},     {"DUPEAUTO", false},     {"SORT NAME", false},
    {"SORT ADRESSE", false}, {"SORT MAILER", false}, {"IMPORT SL1", true},
};

// What NACHSPUR.BAK is before the run: none, one in capitals, one in small letters.
const char* const kBefore[] = {"", "NACHSPUR.BAK", "nachspur.bak"};

// For each command, with the exchange and without it, with and without a backup before:
// the backup is the database as it was, under the name found, a file of its own; where the
// database was exchanged, it is the old file itself.
TEST(BackupTest, EachCommandThatChangesTheDatabaseKeepsItAsItWas) {
  const std::string db = Database(RecordsWithEqualKeys(900, 11));
  PosixPlatform real;
  for (const Change& c : kChanges) {
    for (const bool exchange : {true, false}) {
      for (const char* before : kBefore) {
        SCOPED_TRACE(std::string(c.command) + (exchange ? ", exchange" : ", copy") +
                     ", before: " + (*before ? before : "none"));
        TempDir tmp("backup");
        tmp.Put("NACHSPUR.CFG", kConfig);
        tmp.Put("NACHSPUR.DAT", db);
        if (c.import) tmp.Put("SPURLIST.DAT", List(3));
        if (*before) tmp.Put(before, "an older backup");
        const std::string backup = *before ? before : "NACHSPUR.BAK";
        const Entry old = EntryAt(tmp / "NACHSPUR.DAT");
        FaultPlatform os(real);
        os.refuse_exchange = !exchange;
        ASSERT_EQ(RunIn(os, tmp, c.command), 0);

        EXPECT_NE(tmp.Get("NACHSPUR.DAT"), db);
        EXPECT_EQ(tmp.Get(backup), db);
        std::vector<std::string> names = {"NACHSPUR.CFG", "NACHSPUR.DAT", backup};
        if (c.import) names.push_back("SPURLIST.DAT");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(tmp.Names(), names);  // one backup, no work file
        const Entry now = EntryAt(tmp / "NACHSPUR.DAT"), kept = EntryAt(tmp / backup);
        EXPECT_NE(kept.inode, now.inode);
        EXPECT_EQ(kept.links, 1u);
        EXPECT_EQ(now.links, 1u);
        EXPECT_EQ(kept.inode == old.inode, exchange && !c.import);
      }
    }
  }
}

// The database a run changes every time, and the backup that each run replaces.
TEST(BackupTest, EachRunReplacesTheBackupOfTheRunBefore) {
  TempDir tmp("backup");
  tmp.Put("NACHSPUR.CFG", kConfig);
  tmp.Put("NACHSPUR.DAT", Database(RecordsWithEqualKeys(50, 3)));
  PosixPlatform real;
  for (const char* command : {"SORT NAME", "SORT ADRESSE", "DELEXC", "SORT MAILER"}) {
    SCOPED_TRACE(command);
    const std::string before = tmp.Get("NACHSPUR.DAT");
    FaultPlatform os(real);
    ASSERT_EQ(RunIn(os, tmp, command), 0);
    EXPECT_EQ(tmp.Get("NACHSPUR.BAK"), before);
  }
}

// Takes the sort's free memory from the test.
class LowMemory : public PosixPlatform {
 public:
  std::uint64_t FreeMemory() override { return kRunBufferBytes - 1; }
};

// Grows the database by one record once the sort writes its sorted file, as a program that
// appends meanwhile would: the sort stops with its message.
class GrowsDuringTheSort : public PosixPlatform {
 public:
  std::unique_ptr<File> CreateNew(const std::string& path) override {
    if (path.ends_with("Dest.TMP")) {
      auto f = Open(db, OpenMode::kReadWrite);
      f->Seek(f->Size());
      const auto b = EncodePerson(testkit::Person("NEU", {1, 1, 1, 1}));
      f->Write(b.data(), b.size());
      f->Close();
    }
    return PosixPlatform::CreateNew(path);
  }
  std::string db;
};

// The commands that end before they change the database keep no backup, and leave one that
// is there as it was.
TEST(BackupTest, ACommandThatEndsBeforeTheChangeLeavesTheBackupAlone) {
  struct Case {
    const char* what;
    const char* command;
    const char* list;  // SPURLIST.DAT, where not null
    int platform;      // 0 plain, 1 too little memory, 2 a database that grows
  };
  const Case kCases[] = {
      {"IMPORT without SPURLIST.DAT", "IMPORT SL1", nullptr, 0},
      {"IMPORT of a list without an entry", "IMPORT SL1", "kein Eintrag\r\nR/x\r\n", 0},
      {"IMPORT of no known format", "IMPORT XY", nullptr, 0},
      {"an unknown sort", "SORT NAMEN", nullptr, 0},
      {"SORT with too little memory", "SORT NAME", nullptr, 1},
      {"DUPEAUTO with too little memory", "DUPEAUTO", nullptr, 1},
      {"SORT of a database that grows meanwhile", "SORT NAME", nullptr, 2},
      {"the listing", "DB", nullptr, 0},
  };
  const std::string db = Database(RecordsWithEqualKeys(30, 5));
  for (const Case& c : kCases) {
    for (const char* before : kBefore) {
      SCOPED_TRACE(std::string(c.what) + ", before: " + (*before ? before : "none"));
      TempDir tmp("backup");
      tmp.Put("NACHSPUR.CFG", kConfig);
      tmp.Put("NACHSPUR.DAT", db);
      if (c.list) tmp.Put("SPURLIST.DAT", c.list);
      if (*before) tmp.Put(before, "an older backup");
      const std::vector<std::string> names = tmp.Names();
      const Entry kept = *before ? EntryAt(tmp / before) : Entry{};
      PosixPlatform plain;
      LowMemory low;
      GrowsDuringTheSort grows;
      grows.db = tmp / "NACHSPUR.DAT";
      Platform* const real[] = {&plain, &low, &grows};
      FaultPlatform os(*real[c.platform]);
      ASSERT_EQ(RunIn(os, tmp, c.command), 0);
      EXPECT_EQ(tmp.Names(), names);
      if (c.platform != 2) {
        EXPECT_EQ(tmp.Get("NACHSPUR.DAT"), db);
      }
      if (*before) {
        EXPECT_EQ(tmp.Get(before), "an older backup");
        EXPECT_EQ(EntryAt(tmp / before).inode, kept.inode);
      }
    }
  }
}

// As root, on a database of another user with its group's read bit: the backup has its
// owner, group and mode, made by the exchange and by the copy alike.
TEST(BackupTest, TheBackupHasTheDatabasesOwnerAndMode) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and user nobody";
  PosixPlatform real;
  for (const Change& c : kChanges) {
    for (const bool exchange : {true, false}) {
      SCOPED_TRACE(std::string(c.command) + (exchange ? ", exchange" : ", copy"));
      TempDir tmp("backup");
      tmp.Put("NACHSPUR.CFG", kConfig);
      tmp.Put("NACHSPUR.DAT", Database(RecordsWithEqualKeys(500, 2)));
      if (c.import) tmp.Put("SPURLIST.DAT", List(3));
      ASSERT_EQ(::chown((tmp / "NACHSPUR.DAT").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(::chmod((tmp / "NACHSPUR.DAT").c_str(), 0640), 0);
      FaultPlatform os(real);
      os.refuse_exchange = !exchange;
      ASSERT_EQ(RunIn(os, tmp, c.command), 0);
      const Entry kept = EntryAt(tmp / "NACHSPUR.BAK");
      ASSERT_TRUE(kept.exists);
      EXPECT_EQ(kept.uid, nobody->pw_uid);
      EXPECT_EQ(kept.gid, nobody->pw_gid);
      EXPECT_EQ(kept.mode, 0640u);
    }
  }
}

// A directory under the backup's name: the rename to it fails after the exchange, which is
// then undone, or before the database is touched where a copy is made. The command ends with
// a run-time error and the database as it was.
TEST(BackupTest, ABackupNameThatCannotBeTakenLeavesTheDatabaseAsItWas) {
  const std::string db = Database(RecordsWithEqualKeys(500, 9));
  PosixPlatform real;
  for (const Change& c : kChanges) {
    for (const bool exchange : {true, false}) {
      SCOPED_TRACE(std::string(c.command) + (exchange ? ", exchange" : ", copy"));
      TempDir tmp("backup");
      tmp.Put("NACHSPUR.CFG", kConfig);
      tmp.Put("NACHSPUR.DAT", db);
      if (c.import) tmp.Put("SPURLIST.DAT", List(3));
      tmp.MakeDir("nachspur.bak/kept");
      const std::vector<std::string> names = tmp.Names();
      const Entry old = EntryAt(tmp / "NACHSPUR.DAT");
      FaultPlatform os(real);
      os.refuse_exchange = !exchange;
      EXPECT_THROW(RunIn(os, tmp, c.command), RunError);
      EXPECT_EQ(tmp.Get("NACHSPUR.DAT"), db);
      EXPECT_EQ(EntryAt(tmp / "NACHSPUR.DAT").inode, old.inode);
      EXPECT_EQ(tmp.Names(), names);
      EXPECT_EQ(tmp.Names("nachspur.bak"), std::vector<std::string>{"kept"});
    }
  }
}

bool IsRandomWorkName(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() != 12 || !name.ends_with(".TMP")) return false;
  return std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= 'A' && c <= 'Y'; });
}

// A disk that is full for the copy of the database, on a file system without the exchange:
// the command ends with the write's run-time error, with the database as it was, no backup
// and no work file. The copy is the last work file with a random name that the command
// creates: the second for DELEXC and DUPEAUTO, whose new database is the first.
TEST(BackupTest, ABackupThatCannotBeWrittenEndsTheCommandBeforeTheChange) {
  const std::string db = Database(RecordsWithEqualKeys(900, 8));
  PosixPlatform real;
  for (const Change& c : kChanges) {
    for (const char* before : kBefore) {
      SCOPED_TRACE(std::string(c.command) + ", before: " + (*before ? before : "none"));
      TempDir tmp("backup");
      tmp.Put("NACHSPUR.CFG", kConfig);
      tmp.Put("NACHSPUR.DAT", db);
      if (c.import) tmp.Put("SPURLIST.DAT", List(3));
      if (*before) tmp.Put(before, "an older backup");
      const std::vector<std::string> names = tmp.Names();
      const int copy = c.command == std::string("DELEXC") || c.command == std::string("DUPEAUTO")
                           ? 2 : 1;
      int created = 0;
      std::string copy_path;
      FaultPlatform os(real);
      os.refuse_exchange = true;
      os.FailWhere(
          [&](std::string_view op, const std::string& path) {
            if (op == "create" && IsRandomWorkName(path) && ++created == copy) copy_path = path;
            return op == "write" && !copy_path.empty() && path == copy_path;
          },
          ENOSPC);
      try {
        RunIn(os, tmp, c.command);
        ADD_FAILURE() << "the command ended without an error";
      } catch (const RunError& e) {
        EXPECT_EQ(e.code(), 101) << e.what();
      }
      EXPECT_FALSE(copy_path.empty());
      EXPECT_EQ(tmp.Get("NACHSPUR.DAT"), db);
      EXPECT_EQ(tmp.Names(), names);
      if (*before) {
        EXPECT_EQ(tmp.Get(before), "an older backup");
      }
    }
  }
}

}  // namespace
}  // namespace nachspur
