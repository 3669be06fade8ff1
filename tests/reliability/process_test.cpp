// The real programs as processes: several at once on one program directory, and scans on a
// disk that fills up.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persondata/person.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

using testkit::Records;

std::vector<TPerson> Senders(int batch, int count) {
  std::vector<TPerson> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(Fips32Sender("BATCH " + std::to_string(batch) + " NR " + std::to_string(i),
                         static_cast<std::uint16_t>(batch * 1000 + i), "B" + std::to_string(batch * 1000 + i)));
  }
  return out;
}

// A scheduled scan can meet a sort started by hand: the programs take turns on the
// directory, so no append goes to a file that is about to be replaced.
TEST(ConcurrencyTest, ScansAndSortsAtOnceKeepEverySenderOnce) {
  TempDir dir;
  dir.Put("NACHSPUR.CFG", "MAILER\r\nADRESSE\r\nRAM\r\n");
  std::vector<TPerson> stock;
  for (int i = 0; i < 2000; ++i) stock.push_back(Fips32Sender("STOCK " + std::to_string(i), static_cast<std::uint16_t>(i), "S" + std::to_string(i)));
  dir.Put("NACHSPUR.DAT", Database(stock));
  ::mkdir((dir.path() + "AUTOEXEC").c_str(), 0755);
  constexpr int kScanners = 6;
  for (int b = 1; b <= kScanners; ++b) dir.Put("PUFFER." + std::to_string(b), Buffer(Senders(b, 150)));

  std::vector<pid_t> pids;
  for (int b = 1; b <= kScanners; ++b) {
    pids.push_back(Start(dir, "nachspur", {"PUFFER." + std::to_string(b)}));
    if (b % 2 == 0) pids.push_back(Start(dir, "nachspdb", {"SORT", "NAME"}));
  }
  for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);

  std::map<std::string, int> seen;
  for (const TPerson& p : Records(dir.Get("NACHSPUR.DAT"))) ++seen[std::string(NameText(p))];
  for (int b = 1; b <= kScanners; ++b) {
    for (const TPerson& p : Senders(b, 150)) {
      EXPECT_EQ(seen[std::string(NameText(p))], 1) << std::string(NameText(p));
    }
  }
  EXPECT_EQ(seen.size(), 2000u + kScanners * 150u);
}

// Scans on a small disk until it is full: the last one ends with error 101, and every whole
// record of the database is one that was stored.
TEST(FullDiskTest, ScansUntilTheDiskIsFullKeepWholeRecords) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{dir.path()};
  dir.Put("NACHSPUR.CFG", "MAILER\r\nADRESSE\r\nRAM\r\nNACHRICHT\r\n");
  ::mkdir((dir.path() + "AUTOEXEC").c_str(), 0755);

  std::set<std::string> stored = {std::string(kVersionName)};
  int last = 0;
  for (int b = 1; b <= 200 && last == 0; ++b) {
    // The buffers live outside the small disk.
    TempDir input;
    input.Put("PUFFER", Buffer(Senders(b, 60)));
    for (const TPerson& p : Senders(b, 60)) stored.insert(std::string(NameText(p)));
    last = Wait(Start(dir, "nachspur", {input.path() + "PUFFER"}));
  }
  EXPECT_EQ(last, 101);
  const std::string db = dir.Get("NACHSPUR.DAT");
  ASSERT_GE(db.size(), kPersonSize);
  for (const TPerson& p : Records(db)) {
    EXPECT_TRUE(stored.count(std::string(NameText(p)))) << std::string(NameText(p));
    EXPECT_EQ(p.Mailer, MFIPS32);
  }
}

// How often each finding ("*Gleiche Adresse:* " and the names) occurs in `text`.
std::map<std::string, int> Findings(const std::string& text) {
  std::map<std::string, int> out;
  for (const std::string& line : testkit::Lines(text)) {
    if (line.starts_with("*Gleiche Adresse:* ")) ++out[line];
  }
  return out;
}

std::string AllOf(const TempDir& dir, const std::string& ext) {
  std::string all;
  for (const std::string& n : dir.Names("AUTOEXEC")) {
    if (n.ends_with(ext)) all += dir.Get("AUTOEXEC/" + n);
  }
  return all;
}

// A left-over larger than the room left on the disk of AUTOEXEC: each run still scans and
// stores, keeps its own findings in its body, and fails at its message with error 101 and
// the message's name, adding nothing to the output file on another disk, which it appends
// to; once there is room, one run delivers every finding once.
TEST(FullDiskTest, ALeftOverLargerThanTheRoomMultipliesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  TempDir xp, prog, elsewhere;
  SmallDisk disk(xp, "8m");
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  xp.MakeDir("AUTOEXEC");
  std::string left;
  for (int i = 1; i <= 52000; ++i) {
    left += "*Gleiche Adresse:* STOCK " + std::to_string(i) + " & EARLIER (2:240/" +
            std::to_string(i) + ".1)\r\n\r\n";
  }
  ASSERT_GT(left.size(), 3000000u);
  xp.Put("AUTOEXEC/KQWHTMYA.ZE2", left);
  disk.FillUpTo(xp, "filler", 512 * 1024);
  prog.Put("NACHSPUR.CFG", "ADRESSE\r\nRAM\r\nNACHRICHT\r\nDATEIOUT " + elsewhere.path() +
                               "out.txt\r\nDATEIAPPEND\r\n");
  std::vector<TPerson> stock;
  for (int i = 1; i <= 100; ++i) {
    stock.push_back(Fips32Sender("STOCK " + std::to_string(i), static_cast<std::uint16_t>(i), "S"));
  }
  prog.Put("NACHSPUR.DAT", Database(stock));
  elsewhere.Put("out.txt", "old\r\n");

  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<TPerson> senders;
    for (int i = run * 5 + 1; i <= run * 5 + 5; ++i) {
      senders.push_back(Fips32Sender("NEW " + std::to_string(i), static_cast<std::uint16_t>(i), "N"));
    }
    prog.Put("PUFFER.1", Buffer(senders));
    const std::size_t db_before = prog.Get("NACHSPUR.DAT").size();
    ASSERT_EQ(Wait(Start(prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()},
                         elsewhere.path() + "console")), 101);
    const std::string console = elsewhere.Get("console");
    EXPECT_NE(console.find("Runtime error 101 at write " + xp.path() + "AUTOEXEC/"),
              std::string::npos) << console;
    EXPECT_EQ(prog.Get("NACHSPUR.DAT").size(), db_before + 5 * kPersonSize);
    EXPECT_EQ(elsewhere.Get("out.txt"), "old\r\n");
    EXPECT_EQ(AllOf(xp, ".TMP"), "");
    const std::map<std::string, int> kept = Findings(AllOf(xp, ".ZE2"));
    EXPECT_EQ(kept.size(), 52000u + 5 * (run + 1));
    for (const auto& [finding, n] : kept) EXPECT_EQ(n, 1) << finding;
  }
  const std::map<std::string, int> want = Findings(AllOf(xp, ".ZE2"));
  ::unlink((xp.path() + "filler").c_str());
  prog.Put("PUFFER.1", "");
  ASSERT_EQ(Wait(Start(prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()})), 0);
  const std::string out = elsewhere.Get("out.txt");
  EXPECT_TRUE(out.starts_with("old\r\n"));
  EXPECT_TRUE(Findings(out) == want);
  EXPECT_TRUE(Findings(AllOf(xp, ".ZER")) == want);
  const std::vector<std::string> names = xp.Names("AUTOEXEC");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".ZER"));
}

// A full AUTOEXEC stops the scan at the finding whose write failed, with error 101 at the
// body: the body keeps whole findings only, of the senders stored before it. Once there is
// room, the rerun of the buffer delivers each finding once, and none cut short.
TEST(FullDiskTest, AFullAutoexecStopsTheScanAtAWholeFinding) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  constexpr int kSenders = 3000;  // some 200 KB of findings
  const std::string buffer = Buffer(FakeSenders(kSenders));
  const std::string config = "FAKE 4 F*\r\nRAM\r\nDATEIOUT out.txt\r\nDATEIAPPEND\r\n";
  TempDir clean;
  clean.Put("NACHSPUR.CFG", config);
  clean.Put("PUFFER.1", buffer);
  clean.Put("out.txt", "old\r\n");
  clean.MakeDir("AUTOEXEC");
  ASSERT_EQ(Wait(Start(clean, "nachspur", {"PUFFER.1"})), 0);
  const std::map<std::string, int> want = ReportLines(clean.Get("out.txt"));
  ASSERT_EQ(want.size(), kSenders + 1u);

  for (const std::uint64_t room : {16 * 1024, 60 * 1024 + 123}) {
    SCOPED_TRACE("room " + std::to_string(room));
    TempDir xp, prog;
    SmallDisk disk(xp, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    xp.MakeDir("AUTOEXEC");
    disk.FillUpTo(xp, "filler", room);
    prog.Put("NACHSPUR.CFG", config);
    prog.Put("PUFFER.1", buffer);
    prog.Put("out.txt", "old\r\n");
    ASSERT_EQ(Wait(Start(prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()},
                         prog.path() + "console")), 101);
    EXPECT_NE(prog.Get("console").find("Runtime error 101 at write " + xp.path() + "AUTOEXEC/"),
              std::string::npos) << prog.Get("console");
    const std::string body = AllOf(xp, ".ZE2");
    ASSERT_FALSE(body.empty());
    EXPECT_TRUE(body.ends_with("\r\n\r\n"));
    const std::map<std::string, int> kept = ReportLines(body);
    for (const auto& [line, n] : kept) EXPECT_EQ(want.count(line), 1u) << "cut: " << line;
    // The senders before the failing finding are stored, and only they.
    EXPECT_EQ(Records(prog.Get("NACHSPUR.DAT")).size(), kept.size());

    ::unlink((xp.path() + "filler").c_str());
    ASSERT_EQ(Wait(Start(prog, "nachspur", {"PUFFER.1"}, {"XP=" + xp.path()})), 0);
    EXPECT_TRUE(ReportLines(prog.Get("out.txt")) == want);
    EXPECT_EQ(prog.Get("NACHSPUR.DAT"), clean.Get("NACHSPUR.DAT"));
    EXPECT_EQ(xp.Names("AUTOEXEC"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace nachspur::reliability
