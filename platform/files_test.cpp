#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/run_error.h"
#include "base/text.h"

#include "platform/platform.h"
#include "platform/posix_platform.h"

#include "testkit/memory_platform.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& bytes) { tmp_.Put(name, bytes); }
  std::string Get(const std::string& name) { return tmp_.Get(name); }
  // What is no file on a disk: a FIFO "fifo", a directory "dir" and a bound socket "sock".
  // Returns the socket's descriptor.
  int MakeFifoDirectoryAndSocket() {
    EXPECT_EQ(::mkfifo((dir_ + "fifo").c_str(), 0600), 0);
    EXPECT_EQ(::mkdir((dir_ + "dir").c_str(), 0700), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = dir_ + "sock";
    EXPECT_LT(sock_path.size(), sizeof addr.sun_path);
    sock_path.copy(addr.sun_path, std::min(sock_path.size(), sizeof addr.sun_path - 1));
    EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return sock;
  }
  PosixPlatform os_;
  testkit::TempDir tmp_{"files"};
  const std::string dir_ = tmp_.path();
};

// A file's position moves with its reads and writes as one position, whether it was set by
// a seek or not; a pipe is no regular file.
TEST_F(FilesTest, ReadsAndWritesShareOnePositionAndPipesAreNotRegular) {
  auto f = os_.Open(dir_ + "f", OpenMode::kCreate);
  EXPECT_TRUE(f->IsRegular());
  f->Write("abcdef", 6);
  EXPECT_EQ(f->Tell(), 6u);
  f->Seek(2);
  f->Write("XY", 2);
  EXPECT_EQ(f->Tell(), 4u);
  char two[2];
  f->ReadExact(two, 2);
  EXPECT_EQ(std::string(two, 2), "ef");
  f->Write("gh", 2);  // on from where the read ended
  f->Seek(10);
  f->Write("z", 1);  // beyond the end: a gap of NULs
  EXPECT_EQ(f->Size(), 11u);
  f->Seek(0);
  char all[11];
  EXPECT_EQ(f->Read(all, sizeof all), 11u);
  EXPECT_EQ(f->Read(all, sizeof all), 0u);
  f->Close();
  EXPECT_EQ(Get("f"), std::string("abXYefgh\0\0z", 11));

  ASSERT_EQ(::mkfifo((dir_ + "pipe").c_str(), 0600), 0);
  const int writer = ::open((dir_ + "pipe").c_str(), O_RDWR);  // keeps the open from waiting
  ASSERT_GE(writer, 0);
  auto p = os_.TryOpenRead(dir_ + "pipe");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->IsRegular());
  ::close(writer);
}

// A read ahead of a file on a disk brings all it is asked for in one call; of a pipe, only
// the bytes needed, gathered across the writer's writes (a short read of a pipe is no end),
// and what was not needed stays in the pipe.
TEST_F(FilesTest, ReadAheadTakesAllOfADiskFileAndOnlyWhatIsNeededOfAPipe) {
  Put("f", std::string(100000, 'f'));
  auto f = os_.Open(dir_ + "f", OpenMode::kRead);
  std::string buf(200000, '\0');
  EXPECT_EQ(f->ReadAhead(buf.data(), buf.size(), 10), 100000u);
  EXPECT_EQ(f->ReadAhead(buf.data(), buf.size(), 10), 0u);

  ASSERT_EQ(::mkfifo((dir_ + "pipe").c_str(), 0600), 0);
  const int writer = ::open((dir_ + "pipe").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  auto p = os_.TryOpenRead(dir_ + "pipe");
  ASSERT_NE(p, nullptr);
  std::thread write([&] {
    EXPECT_EQ(::write(writer, "abc", 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(writer, "defg", 4), 4);
  });
  EXPECT_EQ(p->ReadAhead(buf.data(), buf.size(), 5), 5u);
  EXPECT_EQ(buf.substr(0, 5), "abcde");
  write.join();
  EXPECT_EQ(p->ReadAhead(buf.data(), buf.size(), 2), 2u);
  EXPECT_EQ(buf.substr(0, 2), "fg");
  ::close(writer);
}

// A file mapped for reading shows its own writes at once, the appended bytes too; where
// another program cuts the file short, a read of a page it no longer holds gives zeros and
// marks the mapping failed instead of ending the process. A SIGBUS of a mapping the platform
// did not make still ends it.
TEST_F(FilesTest, AMappingShowsWritesAndSurvivesAFileCutShortUnderIt) {
  if (!tmp_.MapsFiles()) GTEST_SKIP() << "the file system of " << dir_ << " maps no files";
  const std::string path = dir_ + "f";
  Put("f", std::string(3 * 4096 + 100, 'a'));
  auto f = os_.Open(path, OpenMode::kReadWrite);
  f->MapForReading();
  ASSERT_EQ(f->Mapped().size(), 3u * 4096 + 100);
  f->Seek(10);
  f->Write("XYZ", 3);
  f->Seek(3 * 4096 + 100);
  f->Write("APPND", 5);
  std::span<const unsigned char> m = f->Mapped();
  ASSERT_EQ(m.size(), 3u * 4096 + 105);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()) + 9, 5), "aXYZa");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()) + m.size() - 5, 5), "APPND");
  EXPECT_FALSE(f->MappingFailed());

  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  EXPECT_EQ(m[100], 'a');
  EXPECT_FALSE(f->MappingFailed());
  EXPECT_EQ(m[2 * 4096 + 5], 0);
  EXPECT_TRUE(f->MappingFailed());
  f->Close();

  Put("g", std::string(3 * 4096, 'g'));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open((dir_ + "g").c_str(), O_RDONLY);
    void* p = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (fd < 0 || p == MAP_FAILED || ::truncate((dir_ + "g").c_str(), 0) != 0) ::_exit(10);
    const volatile char* bytes = static_cast<const char*>(p);
    ::_exit(bytes[4096] == 0 ? 11 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Killed by SIGBUS, or ended by a sanitizer's handler that was in place before.
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 10 && WEXITSTATUS(status) <= 12)
      << status;
  EXPECT_TRUE(!WIFSIGNALED(status) || WTERMSIG(status) == SIGBUS) << status;
}

TEST_F(FilesTest, ExistIsFalseForDirectoriesWildcardsAndEmpty) {
  Put("a.txt", "x");
  EXPECT_TRUE(exist(os_, dir_ + "a.txt"));
  EXPECT_FALSE(exist(os_, dir_));
  EXPECT_FALSE(exist(os_, dir_ + "a.*"));
  EXPECT_FALSE(exist(os_, dir_ + "?.txt"));
  EXPECT_FALSE(exist(os_, ""));
  EXPECT_FALSE(exist(os_, dir_ + "missing"));
}

TEST_F(FilesTest, OutputIntoMissingDirectoryIsError3) {
  try {
    os_.OpenOutput(dir_ + "nodir/out");
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(std::string(e.what()), "open " + dir_ + "nodir/out");
  }
}

// What is no file on a disk is opened without waiting: a FIFO nobody reads, a directory and
// a socket are error 5 at once. (A wait here would hang the test until the alarm ends it.)
TEST_F(FilesTest, OutputIntoWhatCannotTakeItIsError5AtOnce) {
  const int sock = MakeFifoDirectoryAndSocket();
  ::alarm(60);
  for (const char* name : {"fifo", "dir", "sock"}) {
    SCOPED_TRACE(name);
    try {
      os_.OpenOutput(dir_ + name);
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), 5);
      EXPECT_EQ(std::string(e.what()), "open " + dir_ + name);
    }
  }
  ::alarm(0);
  ::close(sock);
}

// A file's lock is held by one open file at a time, and given up where the name no longer
// leads to the file that was locked.
TEST_F(FilesTest, TryLockExclusive) {
  Put("f", "x");
  auto first = os_.Open(dir_ + "f", OpenMode::kRead);
  auto second = os_.Open(dir_ + "f", OpenMode::kRead);
  EXPECT_EQ(first->TryLockExclusive(), FileLock::kLocked);
  EXPECT_EQ(second->TryLockExclusive(), FileLock::kBusy);
  first->Close();
  EXPECT_EQ(second->TryLockExclusive(), FileLock::kLocked);
  second->Close();

  auto removed = os_.Open(dir_ + "f", OpenMode::kRead);
  os_.Remove(dir_ + "f");
  EXPECT_EQ(removed->TryLockExclusive(), FileLock::kBusy);
  Put("f", "x");
  auto replaced = os_.Open(dir_ + "f", OpenMode::kRead);
  Put("g", "y");
  os_.Rename(dir_ + "g", dir_ + "f");
  EXPECT_EQ(replaced->TryLockExclusive(), FileLock::kBusy);
  auto now = os_.Open(dir_ + "f", OpenMode::kRead);
  EXPECT_EQ(now->TryLockExclusive(), FileLock::kLocked);
}

// A rename that replaces nothing, and a removal only while the name leads to the open file;
// the file's name follows the rename, so that an error names the file as it is called.
TEST_F(FilesTest, RenameNewAndRemoveNameKeepToTheOpenFile) {
  auto f = os_.CreateNew(dir_ + "a.tmp");
  ASSERT_NE(f, nullptr);
  Put("taken", "someone else's");
  EXPECT_FALSE(f->RenameNew(dir_ + "taken"));
  EXPECT_EQ(Get("taken"), "someone else's");
  EXPECT_TRUE(f->RenameNew(dir_ + "b.ze2"));
  EXPECT_EQ(f->path(), dir_ + "b.ze2");
  EXPECT_FALSE(tmp_.Has("a.tmp"));

  Put("c", "replacing");
  ASSERT_EQ(::rename((dir_ + "c").c_str(), (dir_ + "b.ze2").c_str()), 0);
  EXPECT_FALSE(f->RemoveName());  // another file under its name now
  EXPECT_EQ(Get("b.ze2"), "replacing");
  ASSERT_EQ(::unlink((dir_ + "b.ze2").c_str()), 0);
  EXPECT_FALSE(f->RemoveName());  // gone: no error

  auto g = os_.CreateNew(dir_ + "d");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->RemoveName());
  EXPECT_FALSE(tmp_.Has("d"));
}

// Only a regular file is opened as a candidate; a link to one, a FIFO, a socket and a
// directory are not, and none of them blocks.
TEST_F(FilesTest, OpenCandidateOpensOnlyRegularFiles) {
  Put("file", "x");
  ASSERT_EQ(::symlink((dir_ + "file").c_str(), (dir_ + "link").c_str()), 0);
  const int sock = MakeFifoDirectoryAndSocket();
  for (const char* name : {"link", "fifo", "dir", "sock", "missing"}) {
    EXPECT_EQ(os_.OpenCandidate(dir_ + name), nullptr) << name;
  }
  ::close(sock);
  auto f = os_.OpenCandidate(dir_ + "file");
  ASSERT_NE(f, nullptr);
  const FileStatus st = f->Status();
  EXPECT_TRUE(st.regular);
  EXPECT_EQ(st.links, 1u);
  EXPECT_EQ(st.uid, os_.EffectiveUser());
  ASSERT_EQ(::link((dir_ + "file").c_str(), (dir_ + "hard").c_str()), 0);
  EXPECT_EQ(f->Status().links, 2u);
}

TEST_F(FilesTest, DelRemovesOnlyExistingFiles) {
  Put("a", "x");
  Del(os_, dir_ + "a");
  EXPECT_FALSE(exist(os_, dir_ + "a"));
  Del(os_, dir_ + "a");  // nothing to do
}

// Two runs in the same second draw different names: the real platform's seeds come from
// the system's entropy, not from the clock.
TEST_F(FilesTest, RandomSeedsDifferFromCallToCall) {
  std::set<std::uint64_t> seeds;
  for (int i = 0; i < 8; ++i) seeds.insert(os_.RandomSeed());
  EXPECT_EQ(seeds.size(), 8u);
}

// A work file's name that is taken is drawn again: the file under it is never opened.
TEST(WorkFileTest, TakenNamesAreDrawnAgain) {
  MemoryPlatform os;
  os.directories.insert("/w/");
  RandomSource same(os.random_seed);  // the seed the next work file gets
  const std::string first = "/w/" + UNIQUENAME(same) + ".TMP";
  const std::string second = "/w/" + UNIQUENAME(same) + ".TMP";
  os.files[first] = "planted";
  EXPECT_EQ(CreateWorkFile(os, "/w/")->path(), second);
  EXPECT_EQ(os.files[first], "planted");
}

TEST_F(FilesTest, MakeDirectoriesMakesTheMissingOnesWithTheMode) {
  ::mkdir((dir_ + "a").c_str(), 0755);
  const mode_t old_mask = ::umask(0);
  os_.MakeDirectories(dir_ + "a/b/c/", 0700);
  os_.MakeDirectories(dir_ + "a/b/c", 0700);  // there already: nothing to do
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const char* made : {"a/b", "a/b/c"}) {
    ASSERT_EQ(::stat((dir_ + made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
  }
  Put("file", "x");
  try {
    os_.MakeDirectories(dir_ + "file/d", 0700);
    ADD_FAILURE() << "a file on the way is no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 3);
  }
}

}  // namespace
}  // namespace nachspur
