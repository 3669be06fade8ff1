// The real programs as processes: several at once on one program directory, and scans on a
// disk that fills up.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace nachspur::reliability
