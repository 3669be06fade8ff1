// The memo of known senders against the full registration: the same findings, the same
// database bytes and the same read error of a cut database, for random runs that repeat
// senders with rewrites of same-name records in between, and for the cases that a memo
// trusting too much would get wrong.
#include "scanner/known_senders.h"

#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "persondata/config.h"

#include "platform/posix_platform.h"

#include "scanner/console_sink.h"
#include "scanner/save_person.h"
#include "scanner/scanner_test_fixture.h"

#include "testkit/temp_dir.h"

namespace nachspur::scantest {
namespace {

// A store filled from a database in memory, read in place where the mode does, and the
// registration of senders into it, with the memo or without.
struct Point {
  Point(Buffering kind, const std::vector<TPerson>& persons, const ScannerConfig& config,
        bool memo, std::uint64_t warm_up = 0)
      : cfg(config), memo_(warm_up) {
    os.free_memory = 8000000;
    os.second_level_kb = 20000;
    os.files["/db"] = Database(persons);
    f = os.Open("/db", OpenMode::kReadWrite);
    f->MapForReading();
    store.Fill(*f, kind, true);
    sinks.Register(std::make_unique<ConsoleSink>(console));
    known = memo ? &memo_ : nullptr;
  }
  void Save(const TPerson& A) {
    SavePerson({os, cfg, store, sinks, IndexedFinder(), console, known}, A);
  }
  // Whether the memo would skip `A` now (the look-up SavePerson makes first).
  bool Skips(const TPerson& A) {
    return known != nullptr && known->NothingToDo(store, KnownSenders::KeyOf(A));
  }
  const std::string& db() { return os.files["/db"]; }

  MemoryPlatform os;
  RecordingConsole console;
  FindingSinks sinks;
  ScannerConfig cfg;
  PersonStore store{os};
  std::unique_ptr<nachspur::File> f;
  KnownSenders memo_;
  KnownSenders* known;
};

const char* KindName(Buffering k) {
  return k == Buffering::kRam ? "RAM" : k == Buffering::kXms ? "XMS" : "file";
}

// Runs `senders` through a point with the memo and one without; both must end alike,
// sender by sender. Returns how many senders the memo skipped.
int ExpectSameRuns(Buffering kind, const std::vector<TPerson>& persons,
                   const ScannerConfig& cfg, const std::vector<TPerson>& senders,
                   std::uint64_t warm_up = 0) {
  Point fast(kind, persons, cfg, true, warm_up), plain(kind, persons, cfg, false);
  int skipped = 0;
  for (std::size_t k = 0; k < senders.size(); ++k) {
    if (fast.Skips(senders[k])) ++skipped;
    fast.Save(senders[k]);
    plain.Save(senders[k]);
    if (fast.console.lines != plain.console.lines || fast.db() != plain.db()) {
      ADD_FAILURE() << "sender " << k << " " << NameText(senders[k]);
      return skipped;
    }
  }
  return skipped;
}

ScannerConfig Switches(bool mailer, bool adresse) {
  ScannerConfig cfg;
  cfg.Mailer = mailer;
  cfg.Adresse = adresse;
  return cfg;
}

// Small pools of names, addresses and codes, so that senders repeat and meet each other's
// records; a code changes now and then, which rewrites the sender's record, and other senders
// of the same name come from other addresses with the same or other codes.
TEST(KnownSendersTest, RandomRunsAgreeWithTheFullRegistration) {
  int skipped = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const auto below = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    static const char* kNames[] = {"Anna", "Bert", "Carl", "Dora"};
    static const char* kCodes[] = {"A1", "B2", "C3", "D4", "E5"};
    const auto person = [&] {
      const std::string abs = std::string(kNames[below(4)]) + "@1:1/1." + std::to_string(below(5));
      const int code = below(6);
      TPerson p = code == 5 ? Sender(abs) : Sender(abs, static_cast<std::uint8_t>(1 + below(7)), kCodes[code]);
      if (below(8) == 0) p.Status = 1;
      return p;
    };
    std::vector<TPerson> persons, pool, senders;
    for (int k = below(12); k > 0; --k) persons.push_back(person());
    for (int k = 3 + below(10); k > 0; --k) pool.push_back(person());
    for (int k = 0; k < 200; ++k) {
      // Mostly repeats from the pool; now and then a sender changes for good.
      if (below(10) == 0) pool[static_cast<std::size_t>(below(static_cast<int>(pool.size())))] = person();
      senders.push_back(below(6) == 0 ? person() : pool[static_cast<std::size_t>(below(static_cast<int>(pool.size())))]);
    }
    ScannerConfig cfg = Switches(below(5) != 0, below(5) != 0);
    if (below(4) == 0) cfg.Exclude.push_back({XName, "BERT"});
    if (below(6) == 0) cfg.Exclude.push_back({XAdresse, "1:1/1.3"});
    const auto kind = static_cast<Buffering>(seed % 3);
    SCOPED_TRACE("seed " + std::to_string(seed) + " in " + KindName(kind) + " mode");
    // Every fifth run lets the memo learn only after a warm-up of full registrations.
    skipped += ExpectSameRuns(kind, persons, cfg, senders, seed % 5 == 0 ? seed % 37 : 0);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(skipped, 15000);  // the memo was at work
}

// The cases a careless memo gets wrong, each in every mode: the last sender of each list is
// the repeat whose outcome changed (or must not) since the memo took it.
TEST(KnownSendersTest, RepeatsAfterChangesAroundTheirRecord) {
  const TPerson kHansA = Sender("Hans@2:240/5.1", MXP, "AB12");
  const TPerson kHansB = Sender("Hans@2:240/6.1", MXP, "AB12");
  const TPerson kHansC = Sender("Hans@2:240/7.1", MXP, "ZZ9");
  const TPerson kOtto = Sender("Otto@2:240/8.1", MXP, "AB12");
  struct Case {
    const char* what;
    std::vector<TPerson> db, senders;
    std::vector<TExcludeList> exclude;
  };
  const std::vector<Case> cases = {
      // Hans from B is known by his code at A's record, which Hans from A then rewrites with
      // another code: the repeat from B is new.
      {"own record rewritten by the same name at another address",
       {kHansA},
       {kHansB, Sender("Hans@2:240/5.1", MXP, "CD3"), kHansB},
       {}},
      // The record of the same name at C takes the sender's code (in RAM and XMS); the
      // repeat is then known by that earlier record.
      {"earlier record of the same name rewritten to the sender's code",
       {kHansC, kHansA},
       {kHansA, Sender("Hans@2:240/7.1", MXP, "AB12"), kHansA},
       {}},
      // In file mode an earlier record loses its code; the repeat without one is known there.
      {"earlier record of the same name loses its code",
       {kHansC, Sender("Hans@2:240/5.1")},
       {Sender("Hans@2:240/5.1"), Sender("Hans@2:240/7.1"), Sender("Hans@2:240/5.1")},
       {}},
      // Otto takes Hans's code (a finding); the repeat of Hans is still known and quiet.
      {"code taken by another person", {kHansA}, {kHansA, kOtto, kHansA, kOtto}, {}},
      {"excluded", {}, {kHansA, kHansA, kOtto, kHansA}, {{XName, "HANS"}}},
      // Hans's record rewritten back and forth: each repeat follows the record.
      {"record changes and changes back",
       {kHansA},
       {kHansA, Sender("Hans@2:240/5.1", MXP, "CD3"), kHansA, kHansA,
        Sender("Hans@2:240/5.1"), kHansA},
       {}},
  };
  for (const Buffering kind : {Buffering::kRam, Buffering::kXms, Buffering::kNone}) {
    for (const bool mailer : {true, false}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " in " + KindName(kind) + " mode" +
                     (mailer ? "" : " without MAILER"));
        ScannerConfig cfg = Switches(mailer, true);
        cfg.Exclude = c.exclude;
        ExpectSameRuns(kind, c.db, cfg, c.senders);
      }
    }
  }
}

// What the memo takes, and the table's first case spelled out, so that it cannot pass on two
// runs that are wrong alike: a sender found at a record holding exactly that sender is
// remembered until the record changes; one found by its code at another address is not, and
// is appended once his code has left that record.
TEST(KnownSendersTest, RemembersSendersWhoseRecordHoldsThemUntilItChanges) {
  const TPerson kHansA = Sender("Hans@2:240/5.1", MXP, "AB12");
  const TPerson kHansB = Sender("Hans@2:240/6.1", MXP, "AB12");
  const TPerson kHansA2 = Sender("Hans@2:240/5.1", MXP, "CD3");
  Point p(Buffering::kRam, {kHansA}, Switches(true, true), true);
  p.Save(kHansA);
  p.Save(kHansB);
  EXPECT_TRUE(p.Skips(kHansA));
  EXPECT_FALSE(p.Skips(kHansB));
  p.Save(kHansA2);
  EXPECT_FALSE(p.Skips(kHansA));
  p.Save(kHansB);
  EXPECT_EQ(p.db(), Database({kHansA2, kHansB}));
  EXPECT_EQ(p.known->size(), 1u);
}

const auto kReadError = [](const std::function<void()>& step) {
  try {
    step();
  } catch (const RunError& e) {
    return e.code() == 100 && std::string(e.what()) == "read /db";
  }
  return false;
};

std::vector<TPerson> Numbered(int n) {
  std::vector<TPerson> persons;
  for (int k = 0; k < n; ++k) {
    persons.push_back(Sender("P" + std::to_string(k) + "@2:240/" + std::to_string(k) + ".1", MXP,
                             "C" + std::to_string(k)));
  }
  return persons;
}

// A table grown from its first slots to its cap: every sender taken stays found through each
// doubling, and those past the cap take the full registration with the same outcome.
TEST(KnownSendersTest, GrowsToItsCapAndKeepsWhatItTook) {
  const std::size_t cap = KnownSenders::kMaxSlots / 4 * 3;
  const std::vector<TPerson> persons = Numbered(static_cast<int>(cap) + 500);
  Point p(Buffering::kNone, persons, Switches(true, true), true);
  const std::string before = p.db();
  for (const TPerson& s : persons) p.Save(s);
  EXPECT_EQ(p.known->size(), cap);
  std::size_t skipped = 0;
  for (std::size_t k = 0; k < persons.size(); ++k) {
    if (p.Skips(persons[k]) != (k < cap)) ADD_FAILURE() << "sender " << k;
    skipped += p.Skips(persons[k]) ? 1 : 0;
    p.Save(persons[k]);
  }
  EXPECT_EQ(skipped, cap);
  EXPECT_EQ(p.db(), before);
  EXPECT_TRUE(p.console.lines.empty());
}

// The look-up's inline read of a record is the store's BytesAt, in each mode, for the
// records of the fill and for one appended behind the mapping as it was first looked at.
TEST(KnownSendersTest, InlineRecordReadIsTheStoresBytesAt) {
  for (const Buffering kind : {Buffering::kRam, Buffering::kXms, Buffering::kNone}) {
    SCOPED_TRACE(KindName(kind));
    Point p(kind, Numbered(3), Switches(true, true), true);
    p.Save(Sender("Neu@2:240/99.1", MXP, "N1"));
    ASSERT_EQ(p.store.count(), 4);
    for (PersonStore::Position n = 0; n < 4; ++n) {
      EXPECT_EQ(p.store.BytesAtInline(n), p.store.BytesAt(n)) << n;
      p.store.BytesRead();
    }
    EXPECT_EQ(p.store.BytesAtInline(0) == nullptr, kind == Buffering::kXms);
  }
}

// A database cut short under the run, in memory, where any read of the mapping after a cut
// fails: the memo's look-up is the same read error as the search.
TEST(KnownSendersTest, CutDatabaseIsTheSameReadError) {
  const std::vector<TPerson> persons = Numbered(4);
  for (const Buffering kind : {Buffering::kRam, Buffering::kNone}) {
    for (const bool memo : {true, false}) {
      SCOPED_TRACE(std::string(KindName(kind)) + (memo ? " with" : " without") + " the memo");
      Point p(kind, persons, Switches(true, true), memo);
      for (const TPerson& s : persons) p.Save(s);
      if (memo) {
        EXPECT_TRUE(p.Skips(persons[3]));
      }
      p.os.files["/db"].resize(3 * kPersonSize);  // the version record and two persons
      EXPECT_TRUE(kReadError([&] { p.Save(persons[3]); }));
    }
  }
}

// The same on the disk, where a cut shows as lost pages of the mapping: a repeat whose record
// lies in a whole page before the cut goes on, one in the page the cut shortened or in a page
// behind it ends with the read error at that sender, with the memo as without.
TEST(KnownSendersTest, CutDatabaseOnDiskIsTheSameReadErrorAtTheSameSender) {
  const std::vector<TPerson> persons = Numbered(300);  // about three pages
  for (const Buffering kind : {Buffering::kRam, Buffering::kNone}) {
    for (const int repeat : {50, 150, 250}) {
      for (const bool memo : {true, false}) {
        SCOPED_TRACE(std::string(KindName(kind)) + " repeat " + std::to_string(repeat) +
                     (memo ? " with" : " without") + " the memo");
        testkit::TempDir dir{"known"};
        dir.Put("NACHSPUR.DAT", Database(persons));
        if (!dir.MapsFiles()) {
          GTEST_SKIP() << "the file system of " << dir.path() << " maps no files";
        }
        PosixPlatform posix;
        PersonStore store{posix};
        auto f = posix.Open(dir / "NACHSPUR.DAT", OpenMode::kReadWrite);
        f->MapForReading();
        store.Fill(*f, kind, true);
        RecordingConsole console;
        FindingSinks sinks;
        KnownSenders known;
        const ScannerConfig cfg = Switches(true, true);
        const Registration r{posix, cfg, store, sinks, IndexedFinder(), console,
                             memo ? &known : nullptr};
        for (const TPerson& s : persons) SavePerson(r, s);
        std::filesystem::resize_file(dir / "NACHSPUR.DAT", 101 * kPersonSize);
        bool failed = false;
        try {
          SavePerson(r, persons[static_cast<std::size_t>(repeat)]);
        } catch (const RunError& e) {
          failed = e.code() == 100;
        }
        EXPECT_EQ(failed, repeat != 50);
      }
    }
  }
}

}  // namespace
}  // namespace nachspur::scantest
