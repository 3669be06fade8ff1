// DB for a reader of standard output: the listing comes straight from the database, with
// the lock let go first, only the records counted at the start, and no more once the
// reader has gone.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/console.h"

#include "persondata/stale_work_files.h"

#include "dbtool/commands.h"

#include "testkit/fake_screen.h"
#include "testkit/fault_platform.h"
#include "testkit/memory_platform.h"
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

// What a killed lister leaves is known by its content to the runs that clear the program
// directory: a listing of any records, whole or as far as its writes came (after a whole
// line), and nothing that is another kind of text.
TEST(ListingTest, ListingsAreKnownAsWorkFileContent) {
  const std::vector<TPerson> odd = {
      Person("HANS MEIER", {2, 240, 5, 1}, MXP, "ABC"),
      Person("ZWANZIG ZEICHEN NAME", {65535, 65535, 65535, 65535}, MFIPS32, "12345678901"),
      Person(std::string("CR\rLF\nNUL\0Z\x1A", 12), {1, 2, 3, 4}),
      Person(""),
      Person("UNBEKANNT", {}, 200, std::string("\0\r\n", 3)),
  };
  std::string listing;
  for (const TPerson& p : odd) listing += ListingLine(p) + "\r\n";
  const std::size_t first_line = listing.find("\r\n") + 2;
  for (std::size_t cut : {first_line, first_line + 1, first_line + 30, listing.size() - 1,
                          listing.size()}) {
    EXPECT_TRUE(IsWorkFileContent(listing.substr(0, cut))) << cut;
  }
  for (const char* text : {"Notizen zum Export\r\n",
                           "#!/bin/sh\necho fertig\n",
                           "HANS MEIER           (2:240/5.1)\r\n",
                           "HANS MEIER           (2:240/5.1)           XP:ABC\n",
                           "HANS MEIER           (2:240/5.1)           XP:ABC"}) {
    EXPECT_FALSE(IsWorkFileContent(text)) << text;
  }
}

// The lister's status line names the database it lists, the user's home written as "~" and
// the start cut off where the position text needs the columns, never the work file.
TEST(ListingTest, TheListersStatusLineNamesTheDatabase) {
  // The name part up to the position text in column cols - 37; the listing's lines are wider
  // than 40 columns, hence the '>' there.
  const auto row = [](const std::string& shown, int cols) {
    std::string r = " Nordlicht, Datei: " + shown;
    r.resize(static_cast<std::size_t>(std::max(cols - 38, 0)), ' ');
    return r + "          Pos: 100 % " + (cols < 60 ? " >" : "  ") + " Spalte 1";
  };
  struct Case {
    std::string program_home;  // NACHSPUR_HOME; empty: the user's data directory
    int cols;
    std::string row;
  } cases[] = {
      {"", 80, row("e/nachspur/NACHSPUR.DAT", 80)},
      {"", 120, row("~/.local/share/nachspur/NACHSPUR.DAT", 120)},
      {"", 40, row("", 40)},  // " N", then the position text
      {"/home/point2/", 80, row("ome/point2/NACHSPUR.DAT", 80)},  // not below the home
      {"/home/point/db/", 80, row("~/db/NACHSPUR.DAT", 80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program_home + " on " + std::to_string(c.cols) + " columns");
    MemoryPlatform os;
    os.env["HOME"] = "/home/point";
    os.env["XP"] = "/home/point/xp";
    os.files["/home/point/xp/NACHSPUR.CFG"] = "";
    const std::string dir =
        c.program_home.empty() ? "/home/point/.local/share/nachspur/" : c.program_home;
    if (!c.program_home.empty()) os.env["NACHSPUR_HOME"] = c.program_home;
    os.directories.insert(dir);
    os.files[dir + "NACHSPUR.DAT"] = Database(Persons(2));
    RecordingConsole console;
    console.terminal = true;
    FakeScreen screen(25, c.cols, {});
    EXPECT_EQ(RunDbTool(" DB", os, console, &screen), 0);
    ASSERT_EQ(screen.snapshots.size(), 1u);
    EXPECT_EQ(FakeScreen::Trimmed(screen.snapshots[0].rows[24]), c.row);
  }
}

}  // namespace
}  // namespace nachspur
