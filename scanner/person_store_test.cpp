// The person store: the caches in RAM blocks and XMS slots (allocation on demand, limits,
// the prefix rule), the file's records, the records read in place, and the index kept in
// step in every backend.
#include "scanner/person_store.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "platform/posix_platform.h"

#include "persondata/config.h"
#include "persondata/database.h"

#include "scanner/conflict_finder.h"
#include "scanner/scanner_test_fixture.h"
#include "scanner/store_backends.h"
#include "scanner/store_lines.h"
#include "scanner/xms_store.h"

#include "testkit/recording_console.h"
#include "testkit/temp_dir.h"

namespace nachspur::scantest {
namespace {

class PersonStoreTest : public ::testing::Test {
 protected:
  // A store of `kind` filled from a database of `n` persons.
  PersonStore& Filled(Buffering kind, int n) {
    std::vector<TPerson> persons;
    for (int k = 0; k < n; ++k) persons.push_back(Person(k));
    os.files["/db"] = Database(persons);
    auto f = os.Open("/db", OpenMode::kReadWrite);
    cache.Fill(*f, kind, false);
    return cache;
  }
  int ram_blocks() const { return dynamic_cast<const RamBlocks&>(*cache.backend()).blocks(); }
  const XmsSlots& xms() const { return dynamic_cast<const XmsSlots&>(*cache.backend()); }
  static TPerson Person(int k) {
    TPerson p = Sender("P" + std::to_string(k) + "@1:2/3." + std::to_string(k), MXP, "C");
    p.Status = static_cast<std::uint8_t>(k % 3);
    return p;
  }

  MemoryPlatform os;
  PersonStore cache{os};
  SecondLevelStore& store = cache.second_level();
};

TEST_F(PersonStoreTest, RamBlocksAreAllocatedWhenTheirFirstRecordArrives) {
  Filled(Buffering::kRam, 0);
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(ram_blocks(), 0);
  for (int k = 0; k < 100; ++k) ASSERT_TRUE(cache.Append(Person(k)));
  EXPECT_EQ(ram_blocks(), 1);  // index 99 is the last of block 0
  const std::uint64_t free = os.FreeMemory();
  ASSERT_TRUE(cache.Append(Person(100)));
  EXPECT_EQ(ram_blocks(), 2);
  EXPECT_EQ(os.FreeMemory(), free - 4100);
  EXPECT_EQ(cache.count(), 101);
  EXPECT_EQ(cache.Get(100), Person(100));
  EXPECT_EQ(cache.Get(57), Person(57));
}

TEST_F(PersonStoreTest, ShortMemoryStopsCachingForTheRestOfTheRun) {
  Filled(Buffering::kRam, 100);
  os.free_memory = 4100 + 4099;  // block 0 is charged; block 1 does not fit
  EXPECT_FALSE(cache.Append(Person(100)));
  os.free_memory = 1 << 30;  // memory that comes back later must not leave a gap
  EXPECT_FALSE(cache.Append(Person(101)));
  EXPECT_EQ(cache.count(), 100);
}

TEST_F(PersonStoreTest, RamCacheEndsAt15000) {
  Filled(Buffering::kRam, 14999);
  EXPECT_TRUE(cache.Append(Person(14999)));
  EXPECT_FALSE(cache.Append(Person(15000)));
  EXPECT_EQ(cache.count(), 15000);
}

TEST_F(PersonStoreTest, XmsBlockIsAllocatedBeforeTheFirstStore) {
  os.second_level_kb = 30;
  Filled(Buffering::kXms, 0);
  EXPECT_EQ(xms().handle(), 0);
  EXPECT_EQ(store.allocated(), 0u);
  ASSERT_TRUE(cache.Append(Person(0)));
  EXPECT_NE(xms().handle(), 0);
  EXPECT_EQ(store.BlockBytes(xms().handle()), 20u * 1024);  // the largest block less 10 KB
  EXPECT_EQ(xms().slots(), 20u * 1024 / 42);
  EXPECT_EQ(xms().XReadPerson(0), Person(0));
}

TEST_F(PersonStoreTest, XmsSlotsKeepWholeRecordsAndEndAtTheBlock) {
  os.second_level_kb = 11;  // 1 KB: 24 slots of 42 bytes
  Filled(Buffering::kXms, 23);
  for (int k = 0; k < 23; ++k) EXPECT_EQ(cache.Get(k), Person(k)) << k;  // Status included
  EXPECT_TRUE(cache.Append(Person(23)));
  EXPECT_FALSE(cache.Append(Person(24)));
  EXPECT_EQ(cache.count(), 24);
  TPerson changed = Person(5);
  changed.Status = 0xFF;
  cache.Put(5, changed);
  EXPECT_EQ(cache.Get(5), changed);
  EXPECT_EQ(cache.Get(6), Person(6));
}

TEST_F(PersonStoreTest, EveryBackendKeepsRecordsAndIndexInStep) {
  struct Case {
    Buffering kind;
    const char* fill_line;  // what is said of the fill; nothing for the file's records
    std::uint64_t charged;  // memory the fill of 3 persons takes
  };
  const Case cases[] = {
      {Buffering::kRam, "- 3 Datens\x84tze gelesen (RAM)", 4100},
      {Buffering::kXms, "- 3 Datens\x84tze gelesen (XMS)", 41},  // the work record
      {Buffering::kNone, nullptr, 0},
  };
  // The store writes what it is given to the file, where RAM and file mode read it back in
  // place.
  // When the index is built: at its first use before the changes, ahead of that use
  // (PrepareIndex, as the scan does while its reading thread starts), or at its first use
  // after the changes.
  enum class Built { kFirstUseBefore, kAheadBefore, kFirstUseAfter };
  const auto check = [&](Platform& os, const std::string& db, const Case& c, Built built) {
    RecordingConsole console;
    PersonStore store(os);
    const std::uint64_t free = os.FreeMemory();
    auto f = os.Open(db, OpenMode::kReadWrite);
    f->MapForReading();
    ASSERT_FALSE(f->Mapped().empty());
    store.Fill(*f, c.kind, true);
    ReportFill(console, store);
    EXPECT_EQ(console.lines, c.fill_line ? std::vector<std::string>{c.fill_line}
                                         : std::vector<std::string>{});
    EXPECT_EQ(free - os.FreeMemory(), c.charged);
    EXPECT_EQ(store.is_cache(), c.kind != Buffering::kNone);
    ASSERT_EQ(store.count(), 3);
    if (built == Built::kFirstUseBefore) {
      EXPECT_EQ(store.index().AtAddress(Person(2).Adresse).size(), 1u);
    } else if (built == Built::kAheadBefore) {
      store.PrepareIndex();
    }

    TPerson fresh = Person(3);
    ASSERT_TRUE(store.Append(fresh));
    EXPECT_EQ(store.count(), 4);
    EXPECT_EQ(store.Get(3), fresh);
    // Person 1 moves to person 3's code: both are found under it, and 1 no longer under its own.
    TPerson moved = Person(1);
    moved.MailerC = fresh.MailerC;
    moved.MailerC[0] = 'X';
    fresh.MailerC = moved.MailerC;
    store.Put(3, fresh);
    store.Put(1, moved);
    EXPECT_EQ(store.Get(1), moved);
    EXPECT_EQ(store.Get(2), Person(2));
    const PersonIndex& index = store.index();
    EXPECT_THAT(std::vector<PersonIndex::Position>(index.WithCode(moved).begin(),
                                                   index.WithCode(moved).end()),
                ::testing::ElementsAre(1u, 3u));
    EXPECT_THAT(std::vector<PersonIndex::Position>(index.WithCode(Person(1)).begin(),
                                                   index.WithCode(Person(1)).end()),
                ::testing::ElementsAre(0u, 2u));
    EXPECT_THAT(std::vector<PersonIndex::Position>(index.AtAddress(Person(2).Adresse).begin(),
                                                   index.AtAddress(Person(2).Adresse).end()),
                ::testing::ElementsAre(2u));
    f->Close();
    auto again = os.Open(db, OpenMode::kRead);
    std::string now(again->Size(), '\0');
    again->ReadExact(now.data(), now.size());
    EXPECT_EQ(now, Database({Person(0), moved, Person(2), fresh}));
  };
  const std::string db = Database({Person(0), Person(1), Person(2)});
  testkit::TempDir dir("store");
  const bool disk_maps = dir.MapsFiles();
  // The index is built when first asked for: before the changes, which then keep it in
  // step, or after them, from the records as they are then.
  for (const Built built : {Built::kFirstUseBefore, Built::kAheadBefore, Built::kFirstUseAfter}) {
    SCOPED_TRACE("index built " + std::to_string(static_cast<int>(built)));
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.kind));
      MemoryPlatform os;
      os.second_level_kb = 100;
      os.files["/db"] = db;
      check(os, "/db", c, built);
    }
    // A database on the disk, mapped by the real platform.
    for (const Case& c : {cases[0], cases[2]}) {
      if (!disk_maps) continue;
      SCOPED_TRACE(static_cast<int>(c.kind));
      dir.Put("NACHSPUR.DAT", db);
      PosixPlatform os;
      check(os, dir / "NACHSPUR.DAT", c, built);
    }
  }
  if (!disk_maps) GTEST_SKIP() << "the file system of " << dir.path() << " maps no files";
}

// A database on the disk, open with its in-place mapping, and a store for it.
struct DiskDatabase {
  explicit DiskDatabase(const std::string& bytes) {
    dir.Put("NACHSPUR.DAT", bytes);
    f = posix.Open(dir / "NACHSPUR.DAT", OpenMode::kReadWrite);
    f->MapForReading();
  }
  testkit::TempDir dir{"store"};
  PosixPlatform posix;
  PersonStore store{posix};
  std::unique_ptr<File> f;
};

// The statistics mark records in the store without writing them to the file: a store
// filled for them keeps its own copy, also where the file could be read in place.
TEST_F(PersonStoreTest, AStoreNotReadInPlaceKeepsWhatIsPutWithoutTheFile) {
  for (const Buffering kind : {Buffering::kRam, Buffering::kNone}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string db = Database({Person(0), Person(1)});
    DiskDatabase d(db);
    if (!d.dir.MapsFiles()) {
      GTEST_SKIP() << "the file system of " << d.dir.path() << " maps no files";
    }
    d.store.Fill(*d.f, kind, false);
    TPerson marked = Person(1);
    marked.Status |= 1;
    d.store.Put(1, marked);
    EXPECT_EQ(d.store.Get(1), marked);
    d.f->Close();
    EXPECT_EQ(d.dir.Get("NACHSPUR.DAT"), db);
  }
}

// Records appended past the room the mapping reserved behind the file's end are read
// through the file.
TEST_F(PersonStoreTest, RecordsReadInPlaceReachBeyondTheMappingsRoom) {
  DiskDatabase d(Database({Person(0)}));
  if (!d.dir.MapsFiles()) GTEST_SKIP() << "the file system of " << d.dir.path() << " maps no files";
  PersonStore& store = d.store;
  File* const f = d.f.get();
  store.Fill(*f, Buffering::kNone, true);
  // The room is half the file again and a MiB: some 26000 records here.
  constexpr int kPersons = 30000;
  for (int k = 1; k < kPersons; ++k) ASSERT_TRUE(store.Append(Person(k)));
  ASSERT_LT(f->Mapped().size(), std::uint64_t{kPersons + 1} * kPersonSize);
  for (int k : {0, 1, 20000, kPersons - 2, kPersons - 1}) EXPECT_EQ(store.Get(k), Person(k)) << k;
  EXPECT_EQ(store.index().AtAddress(Person(kPersons - 1).Adresse).size(), 1u);
}

// Another program cut the database short: a record read in place where the file no longer
// holds it, and any write before which the file is shorter than the records the store knows,
// is a read error of the database; the file stays as the cut left it.
TEST_F(PersonStoreTest, ADatabaseCutShortUnderTheStoreIsAReadError) {
  const auto read_error = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const RunError& e) {
      return e.code() == 100 && std::string(e.what()) == "read /db";
    }
    return false;
  };
  for (const Buffering kind : {Buffering::kRam, Buffering::kXms, Buffering::kNone}) {
    SCOPED_TRACE(static_cast<int>(kind));
    MemoryPlatform mem;
    mem.files["/db"] = Database({Person(0), Person(1), Person(2), Person(3)});
    PersonStore store(mem);
    auto f = mem.Open("/db", OpenMode::kReadWrite);
    f->MapForReading();
    store.Fill(*f, kind, true);
    ASSERT_TRUE(store.Append(Person(4)));
    store.index();
    mem.files["/db"].resize(2 * kPersonSize);
    // The XMS slots hold copies: only the write sees the cut.
    if (kind != Buffering::kXms) {
      EXPECT_TRUE(read_error([&] { store.Get(3); }));
      // The index and the search read the record's bytes without decoding it.
      EXPECT_TRUE(read_error([&] { store.index().AtAddress(Person(3).Adresse); }));
      EXPECT_TRUE(read_error([&] { IndexedFinder().Search(store, ScannerConfig{}, Person(3)); }));
    }
    EXPECT_TRUE(read_error([&] { store.Append(Person(5)); }));
    EXPECT_TRUE(read_error([&] { store.Put(0, Person(5)); }));
    EXPECT_EQ(mem.files["/db"].size(), 2 * kPersonSize);
  }
}

// The same on the disk: a record read in place from a page that the file no longer holds
// reads as zeros, and the store, asking the mapping's flag after the read, makes it a read
// error, whether the record is decoded, read as bytes, or looked up through the index.
TEST_F(PersonStoreTest, ARecordReadFromAPageCutOffOnTheDiskIsAReadError) {
  std::vector<TPerson> persons;
  for (int k = 0; k < 300; ++k) persons.push_back(Person(k));  // three pages of records
  const std::string db = Database(persons);
  struct Step {
    const char* what;
    std::function<void(PersonStore&)> read;
  };
  const Step steps[] = {
      {"decoded", [](PersonStore& s) { s.Get(250); }},
      {"bytes",
       [](PersonStore& s) {
         const volatile unsigned char* bytes = s.BytesAt(260);
         ASSERT_NE(bytes, nullptr);
         [[maybe_unused]] const unsigned char first = bytes[0];
         s.BytesRead();
       }},
      {"index", [](PersonStore& s) { s.index().AtAddress(Person(270).Adresse); }},
      // Built ahead of its first use, the index leaves the error to that use.
      {"index built ahead",
       [](PersonStore& s) {
         EXPECT_NO_THROW(s.PrepareIndex());
         s.index().AtAddress(Person(0).Adresse);
       }},
  };
  for (const Buffering kind : {Buffering::kRam, Buffering::kNone}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " " + step.what);
      DiskDatabase d(db);
      if (!d.dir.MapsFiles()) {
        GTEST_SKIP() << "the file system of " << d.dir.path() << " maps no files";
      }
      d.store.Fill(*d.f, kind, true);
      ASSERT_NE(d.f->MappingFailedFlag(), nullptr);
      std::filesystem::resize_file(d.dir / "NACHSPUR.DAT", 3 * kPersonSize);
      EXPECT_EQ(d.store.Get(1), Person(1));  // on the page the file still holds
      try {
        step.read(d.store);
        ADD_FAILURE() << "no error";
      } catch (const RunError& e) {
        EXPECT_EQ(e.code(), 100);
      }
    }
  }
}

TEST_F(PersonStoreTest, TheFilesRecordsTakeEveryPerson) {
  Filled(Buffering::kNone, 3);
  for (int k = 3; k < kMaxCacheIndex + 10; ++k) ASSERT_TRUE(cache.Append(Person(k))) << k;
  EXPECT_EQ(cache.count(), kMaxCacheIndex + 10);
  EXPECT_EQ(cache.Get(kMaxCacheIndex + 5), Person(kMaxCacheIndex + 5));
}

TEST_F(PersonStoreTest, FillThatDoesNotFitIsARunTimeError) {
  os.second_level_kb = 11;
  try {
    Filled(Buffering::kXms, 30);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 203);
  }
}

// The factory's choice: the records are read in place where the file is mapped, but never
// into the XMS slots, which hold copies.
TEST(MakeBackendTest, PicksTheBackendForTheModeAndTheMapping) {
  struct Case {
    Buffering kind;
    bool mapped;
    const char* backend;
  };
  const Case kCases[] = {
      {Buffering::kRam, true, "in place"},  {Buffering::kNone, true, "in place"},
      {Buffering::kXms, true, "XMS slots"}, {Buffering::kRam, false, "RAM blocks"},
      {Buffering::kXms, false, "XMS slots"}, {Buffering::kNone, false, "file records"},
  };
  MemoryPlatform os;
  os.files["/db"] = Database({});
  auto f = os.Open("/db", OpenMode::kReadWrite);
  SecondLevelStore xms(os);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + (c.mapped ? " mapped" : ""));
    const auto b = MakeBackend(c.kind, c.mapped, *f, 0, os, xms);
    const char* got = dynamic_cast<RecordsInPlace*>(b.get())  ? "in place"
                      : dynamic_cast<XmsSlots*>(b.get())      ? "XMS slots"
                      : dynamic_cast<RamBlocks*>(b.get())     ? "RAM blocks"
                      : dynamic_cast<FileRecords*>(b.get())   ? "file records"
                                                              : "?";
    EXPECT_STREQ(got, c.backend);
    // Only the backend that reads in place leaves the file unread by the fill.
    EXPECT_EQ(b->records_per_read() == 0, std::string(c.backend) == "in place");
  }
}

// The records read in place are taken all at once by the fill: as many, with the same RAM
// blocks charged, as taking them one by one, at the cache's end and where memory runs short
// in or between blocks.
TEST(RecordsInPlaceTest, TakingTheFirstRecordsAtOnceTakesWhatOneByOneTakes) {
  constexpr std::uint64_t kBlock = kRamBlockBytes;
  const std::uint64_t counts[] = {0, 1, 99, 100, 101, 14000, 14999, 15000, 15001, 40000};
  const std::uint64_t frees[] = {std::uint64_t{1} << 30, 0, kBlock - 1, kBlock, 3 * kBlock,
                                 3 * kBlock + kBlock - 1, 150 * kBlock, 149 * kBlock + 1};
  for (const bool ram : {true, false}) {
    for (const std::uint64_t free : frees) {
      for (const std::uint64_t count : counts) {
        SCOPED_TRACE(std::to_string(count) + " records, " + std::to_string(free) + " free" +
                     (ram ? " RAM" : " file"));
        MemoryPlatform one_os, all_os;
        one_os.free_memory = all_os.free_memory = free;
        one_os.files["/db"] = all_os.files["/db"] = Database({});
        auto one_f = one_os.Open("/db", OpenMode::kReadWrite);
        auto all_f = all_os.Open("/db", OpenMode::kReadWrite);
        RecordsInPlace one = ram ? RecordsInPlace(*one_f, one_os) : RecordsInPlace(*one_f);
        RecordsInPlace all = ram ? RecordsInPlace(*all_f, all_os) : RecordsInPlace(*all_f);
        std::uint64_t taken = 0;
        while (taken < count && one.Append(static_cast<PersonStore::Position>(taken), {})) ++taken;
        EXPECT_EQ(all.TakeFirst(count), taken);
        EXPECT_EQ(all_os.FreeMemory(), one_os.FreeMemory());
      }
    }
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
  EXPECT_FALSE(store->IsXMS());
}

}  // namespace
}  // namespace nachspur::scantest
