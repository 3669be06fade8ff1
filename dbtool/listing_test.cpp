// DB for a reader of standard output: the listing comes straight from the database, with
// the lock let go first, only the records counted at the start, and no more once the
// reader has gone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dbtool/commands.h"
#include "testkit/fake_screen.h"
#include "base/console.h"
#include "testkit/fault_platform.h"
#include "testkit/recording_console.h"
#include "testkit/records.h"
#include "testkit/temp_dir.h"
#include "testkit/test_platform.h"

namespace nachspur {
namespace {

using testkit::Database;
using testkit::Person;
using testkit::ReadBytes;
using testkit::TempDir;
using testkit::WriteBytes;

class HomePlatform : public FaultPlatform {
 public:
  HomePlatform(Platform& real, std::string home) : FaultPlatform(real), home_(std::move(home)) {}
  std::optional<std::string> GetEnv(const std::string& name) override {
    if (name == "NACHSPUR_HOME" || name == "XP") return home_;
    return FaultPlatform::GetEnv(name);
  }

 private:
  std::string home_;
};

// Calls `on_line` with the number of lines so far before keeping each one; the reader is
// gone once `gone_after` lines are kept.
class ReaderConsole : public RecordingConsole {
 public:
  void WriteLine(std::string_view cp437) override {
    if (on_line) on_line(lines.size());
    RecordingConsole::WriteLine(cp437);
  }
  bool ReaderGone() const override { return lines.size() >= gone_after; }
  std::size_t gone_after = static_cast<std::size_t>(-1);
  std::function<void(std::size_t)> on_line;
};

std::vector<TPerson> Persons(int n) {
  std::vector<TPerson> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(Person("P" + std::to_string(i), {1, 1, 1, static_cast<std::uint16_t>(i)}));
  }
  return v;
}

constexpr std::size_t kStartLines = 2;  // the title and the database test

TEST(ListingTest, StopsAsSoonAsTheReaderHasGone) {
  testkit::TestPlatform real;
  for (std::size_t listed : {0u, 1u, 250u}) {
    SCOPED_TRACE(listed);
    TempDir tmp;
    WriteBytes(tmp / "NACHSPUR.CFG", "");
    WriteBytes(tmp / "NACHSPUR.DAT", Database(Persons(500)));
    HomePlatform os(real, tmp.path());
    ReaderConsole console;
    console.gone_after = kStartLines + listed;
    EXPECT_EQ(RunDbTool(" DB", os, console), 0);
    EXPECT_EQ(console.lines.size(), kStartLines + listed);
    EXPECT_EQ(tmp.Names(), (std::vector<std::string>{"NACHSPUR.CFG", "NACHSPUR.DAT"}));
  }
}

// While the listing is written, another program may take the lock and append: the listing
// keeps to the records there were at the start.
TEST(ListingTest, ListsTheRecordsCountedUnderTheLockWithTheLockLetGo) {
  testkit::TestPlatform real;
  TempDir tmp;
  WriteBytes(tmp / "NACHSPUR.CFG", "");
  const auto persons = Persons(300);
  WriteBytes(tmp / "NACHSPUR.DAT", Database(persons));
  HomePlatform os(real, tmp.path());
  ReaderConsole console;
  bool locked = false;
  console.on_line = [&](std::size_t n) {
    if (n != kStartLines) return;
    auto lock = real.TryLock(tmp.path());
    locked = lock != nullptr;
    std::ofstream(tmp / "NACHSPUR.DAT", std::ios::binary | std::ios::app)
        << Database(Persons(2)).substr(kPersonSize);
  };
  EXPECT_EQ(RunDbTool(" DB", os, console), 0);
  EXPECT_TRUE(locked);
  ASSERT_EQ(console.lines.size(), kStartLines + persons.size());
  for (std::size_t i = 0; i < persons.size(); ++i) {
    EXPECT_EQ(console.lines[kStartLines + i], ListingLine(persons[i]));
  }
  EXPECT_EQ(ReadBytes(tmp / "NACHSPUR.DAT").size(), (persons.size() + 3) * kPersonSize);
}

// The lister's listing holds every record: it is the user's alone while it lies in the
// program directory, whatever the database's own mode, and gone afterwards.
TEST(ListingTest, TheListersListingIsPrivate) {
  testkit::TestPlatform real;
  TempDir tmp;
  WriteBytes(tmp / "NACHSPUR.CFG", "");
  WriteBytes(tmp / "NACHSPUR.DAT", Database(Persons(3)));
  std::filesystem::permissions(tmp / "NACHSPUR.DAT", std::filesystem::perms(0644));
  HomePlatform os(real, tmp.path());
  RecordingConsole console;
  console.terminal = true;
  struct ModeScreen : FakeScreen {
    ModeScreen(const std::filesystem::path& dir) : FakeScreen(25, 80, {}), dir(dir) {}
    int ReadKey() override {
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        struct stat st;
        if (e.path().extension() == ".TMP" && ::stat(e.path().c_str(), &st) == 0) {
          modes.push_back(st.st_mode & 0777);
        }
      }
      return FakeScreen::ReadKey();
    }
    std::filesystem::path dir;
    std::vector<unsigned> modes;
  } screen(tmp.path());
  EXPECT_EQ(RunDbTool(" DB", os, console, &screen), 0);
  EXPECT_EQ(screen.modes, std::vector<unsigned>{0600});
  EXPECT_EQ(tmp.Names(), (std::vector<std::string>{"NACHSPUR.CFG", "NACHSPUR.DAT"}));
}

}  // namespace
}  // namespace nachspur
