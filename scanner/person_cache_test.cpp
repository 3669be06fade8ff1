// The cache in RAM blocks and XMS slots: allocation on demand, limits, and the prefix rule.
#include "scanner/person_cache.h"

#include <gtest/gtest.h>

#include "scanner/scanner_fixture.h"
#include "scanner/xms_store.h"
#include "testkit/recording_console.h"

namespace nachspur::scantest {
namespace {

// Checks when the cache takes memory, where it stops and what it does on refusal, on a platform
// whose free RAM and second-level memory the cases set themselves. The cache cases fill it from a
// database of numbered persons, and several then add more by hand, continuing the numbering where
// the fill ended. Refusals for lack of room are compared with these six lines. The last case
// drives the second-level store alone.
const std::vector<std::string> kMemoryLines = {
    "Nicht gen\x81gend RAM vorhanden, um weitere Datens\x84tze zu speichern.",
    "Beim n\x84" "chsten Starten wird die Datenbank wahrscheinlich nicht mehr",
    "ins RAM gepuffert werden k\x94nnen...",
    "",
    "-> Aus technischen Gr\x81nden kann diese Meldung mehrfach erscheinen <-",
    "",
};

class PersonCacheTest : public ::testing::Test {
 protected:
  // A cache in `mode` filled from a database of `n` persons.
  PersonCache& Filled(DBMode mode, int n) {
    std::vector<TPerson> persons;
    for (int k = 0; k < n; ++k) persons.push_back(Person(k));
    os.files["/db"] = Database(persons);
    auto f = os.Open("/db", OpenMode::kReadWrite);
    cache.Fill(*f, mode);
    return cache;
  }
  // `k` goes into the name, the address text and Status, so a record returned from a wrong
  // position does not compare equal.
  static TPerson Person(int k) {
    TPerson p = Sender("P" + std::to_string(k) + "@1:2/3." + std::to_string(k), MXP, "C");
    p.Status = static_cast<std::uint8_t>(k % 3);
    return p;
  }

  // The cache keeps references to `os` and `store`, so both stand before it: members are built in
  // this order and destroyed in reverse.
  MemoryPlatform os;
  RecordingConsole console;
  SecondLevelStore store{os};
  PersonCache cache{os, store};
};

TEST_F(PersonCacheTest, RamBlocksAreAllocatedWhenTheirFirstRecordArrives) {
  Filled(DMRam, 0);
  EXPECT_EQ(cache.i, -1);
  EXPECT_EQ(cache.ram_blocks(), 0);
  for (int k = 0; k < 100; ++k) ASSERT_TRUE(cache.Add(Person(k), console));
  EXPECT_EQ(cache.ram_blocks(), 1);  // index 99 is the last of block 0
  // Read after block 0 was charged, so the difference below is block 1 alone.
  const std::uint64_t free = os.FreeMemory();
  ASSERT_TRUE(cache.Add(Person(100), console));
  EXPECT_EQ(cache.ram_blocks(), 2);
  EXPECT_EQ(os.FreeMemory(), free - 4100);
  EXPECT_EQ(cache.i, 100);
  EXPECT_EQ(cache.Get(100), Person(100));
  EXPECT_EQ(cache.Get(57), Person(57));
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(PersonCacheTest, ShortMemoryStopsCachingForTheRestOfTheRun) {
  Filled(DMRam, 100);
  os.free_memory = 4100 + 4099;  // block 0 is charged; block 1 does not fit
  EXPECT_FALSE(cache.Add(Person(100), console));
  EXPECT_EQ(console.lines, kMemoryLines);
  os.free_memory = 1 << 30;  // memory that comes back later must not leave a gap
  EXPECT_FALSE(cache.Add(Person(101), console));
  EXPECT_EQ(console.lines.size(), 12u);
  EXPECT_EQ(cache.i, 99);
}

TEST_F(PersonCacheTest, RamCacheEndsAt15000) {
  // 150 blocks of 100 records end at index 14999; this fill ends at 14998 and leaves exactly one
  // place.
  Filled(DMRam, 14999);
  EXPECT_TRUE(cache.Add(Person(14999), console));
  EXPECT_FALSE(cache.Add(Person(15000), console));
  EXPECT_EQ(cache.i, 14999);
  EXPECT_EQ(console.lines, kMemoryLines);
}

TEST_F(PersonCacheTest, XmsBlockIsAllocatedBeforeTheFirstStore) {
  os.second_level_kb = 30;
  Filled(DMXMS, 0);
  EXPECT_EQ(cache.XMS, 0);
  EXPECT_EQ(store.allocated(), 0u);
  ASSERT_TRUE(cache.Add(Person(0), console));
  EXPECT_NE(cache.XMS, 0);
  EXPECT_EQ(store.BlockBytes(cache.XMS), 20u * 1024);  // the largest block less 10 KB
  // 20480 bytes hold 487 whole slots (20454 bytes); the 26 bytes left over hold none.
  EXPECT_EQ(cache.xms_slots(), 20u * 1024 / 42);
  EXPECT_EQ(cache.XReadPerson(0), Person(0));
}

TEST_F(PersonCacheTest, XmsSlotsKeepWholeRecordsAndEndAtTheBlock) {
  os.second_level_kb = 11;  // 1 KB: 24 slots of 42 bytes
  Filled(DMXMS, 23);
  for (int k = 0; k < 23; ++k) EXPECT_EQ(cache.Get(k), Person(k)) << k;  // Status included
  // Takes the last slot: 24 slots use 1008 of 1024 bytes, and the remaining 16 cannot hold index
  // 24.
  EXPECT_TRUE(cache.Add(Person(23), console));
  EXPECT_FALSE(cache.Add(Person(24), console));
  EXPECT_EQ(cache.i, 23);
  EXPECT_EQ(console.lines, kMemoryLines);
  TPerson changed = Person(5);
  changed.Status = 0xFF;
  cache.Put(5, changed);
  EXPECT_EQ(cache.Get(5), changed);
  // Slot 5 covers bytes 210 to 251 and slot 6 starts at 252, so a write running over would show
  // here.
  EXPECT_EQ(cache.Get(6), Person(6));
}

TEST_F(PersonCacheTest, FileModeCachesNothing) {
  Filled(DMNone, 3);
  EXPECT_FALSE(cache.Add(Person(3), console));
  EXPECT_EQ(cache.i, -1);
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(PersonCacheTest, FillThatDoesNotFitIsARunTimeError) {
  os.second_level_kb = 11;
  try {
    // Only 24 of the 30 persons fit; while filling, that ends in an exception instead of the
    // printed lines.
    Filled(DMXMS, 30);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 203);
  }
}

TEST(SecondLevelStoreTest, NeverWritesPastABlockAndFreesItsBlocks) {
  MemoryPlatform os;
  os.second_level_kb = 100;
  auto store = std::make_unique<SecondLevelStore>(os);
  EXPECT_TRUE(store->IsXMS());
  EXPECT_EQ(store->GetXms(101), 0);  // more than the largest block
  const std::uint16_t h = store->GetXms(1);
  ASSERT_NE(h, 0);
  char bytes[42] = "record";
  store->WriteXms(h, bytes, 1024 - 42, 42);
  char back[42] = {};
  store->ReadXms(h, back, 1024 - 42, 42);
  EXPECT_STREQ(back, "record");
  // 983 + 42 ends one byte past the block's 1024, and 5000 starts beyond it; the write at 982
  // above ended exactly on the limit.
  for (std::uint64_t offset : {std::uint64_t{1024 - 41}, std::uint64_t{5000}}) {
    try {
      store->WriteXms(h, bytes, offset, 42);
      FAIL() << offset;
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), 201);
    }
  }
  EXPECT_EQ(store->allocated(), 1u);
  store->DropXms(h);
  EXPECT_EQ(store->allocated(), 0u);
  os.second_level_kb = 0;
  // The same store said true above, so the answer follows the memory the platform has now.
  EXPECT_FALSE(store->IsXMS());
}

}  // namespace
}  // namespace nachspur::scantest
