// The indexed search and statistics against the plain walks over every record, on random
// databases and buffers with many shared addresses and codes, exclusions, fakes and MUSTER
// patterns, in RAM, XMS and file mode, the buffer read in the scanning thread or in one of
// its own: every console line, body line and database byte must agree. The indexed scan
// keeps the memo of known senders, the plain one registers every sender in full; the
// buffers repeat senders, with codes that change between the repeats. And MUSTER lines that
// no line of a buffer reaches change no byte of a run.
#include <random>

#include <gtest/gtest.h>

#include "persondata/database.h"

#include "scanner/mailer.h"
#include "scanner/scanner_test_fixture.h"

namespace nachspur::scantest {
namespace {

// Small pools, so that addresses, names and codes meet often.
class World {
 public:
  explicit World(unsigned seed) : rng_(seed) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::string SenderLine(bool fresh) {
    static const char* kNames[] = {"Anna", "Bert", "Carl", "Dora", "Egon Meier", "Meierhofer"};
    const std::string addr = fresh ? "2:" + std::to_string(Below(60000)) + "/" +
                                         std::to_string(Below(60000)) + ".0"
                                   : "1:1/1." + std::to_string(Below(8));
    return std::string(kNames[Below(6)]) + "@" + addr;
  }
  std::string MailerLine() {
    static const char* kLines[] = {
        "XP 3.2 R/A1", "XP 3.2 R/B2", "XP 3.2 R/ABCDEFG", "XP 3.2 R/", "MM V1.0 #1234",
        "MM V1.0 #9999", "FIPS/32 V1.0[12345]", "FIPS/32 V1.0[UNREG]", "FIPS/32 V1.0[A1000]",
        "unknown mail program", "TERMAIL 4/PRO 0123456789", "Punktsoftware v3.12d R/A1",
        "Punktsoftware v3.2 beta"};
    return std::string("MAILER: ") + kLines[Below(13)];
  }
  TPerson StoredPerson() {
    TPerson p = Sender(SenderLine(Chance(0.1)));
    TPerson probe;
    IsMailer(MailerLine(), probe);
    p.Mailer = probe.Mailer;
    p.MailerC = probe.MailerC;
    if (Chance(0.1) && p.Mailer != MNone) {  // an imported record: blank fill
      for (char& c : p.MailerC) c = c == '\0' ? ' ' : c;
    }
    p.Status = static_cast<std::uint8_t>(Chance(0.2) ? 1 : 0);
    return p;
  }
  std::vector<std::string> Buffer(int messages, double fresh) {
    std::vector<std::string> lines;
    for (int m = 0; m < messages; ++m) {
      if (Chance(0.05)) lines.push_back(MailerLine());  // before its ABS: line
      lines.push_back("ABS: " + SenderLine(Chance(fresh)));
      if (Chance(0.05)) lines.push_back("ABS: not a sender");
      for (int k = Below(3); k > 0; --k) lines.push_back(MailerLine());
      lines.push_back("");
      lines.push_back("some body text");
    }
    return lines;
  }
  std::vector<std::string> Statements() {
    std::vector<std::string> s;
    if (Chance(0.8)) s.push_back("MAILER");
    if (Chance(0.8)) s.push_back("ADRESSE");
    if (Chance(0.2)) s.push_back("EXCLUDE NAME MEIER");
    if (Chance(0.1)) s.push_back("EXCLUDE REGNR 99");
    if (Chance(0.1)) s.push_back("EXCLUDE ADRESSE 1:1/1.7");
    if (Chance(0.3)) s.push_back("FAKE 1 A*");
    if (Chance(0.3)) s.push_back("FAKE 7 12*");
    if (Chance(0.5)) s.push_back("MUSTER 1 PUNKTSOFTWARE * R/*");
    return s;
  }

 private:
  std::mt19937 rng_;
};

enum class Cache { kRam, kXms, kFile };

// One point directory and the run of one finder on it.
struct Outcome {
  int code;
  std::vector<std::string> console;
  std::string body, db;
};

class Point : public ScannerTest {
 public:
  void TestBody() override {}
  Outcome Run(const std::string& tail, ConflictFinder& f) {
    finder_ = &f;
    const int code = ScannerTest::Run(tail);
    return {code, console.lines, File(kOut), File(kDb)};
  }
  ConflictFinder& finder() override { return *finder_; }
  using ScannerTest::Buffer;
  using ScannerTest::Config;
  using ScannerTest::Db;
  using ScannerTest::os;

 private:
  ConflictFinder* finder_ = nullptr;
};

// Sets up `point` for `cache`; `room` new persons fit in the cache beyond the database.
void Prepare(Point& point, Cache cache, const std::vector<std::string>& statements,
             std::size_t persons, bool tight) {
  std::vector<std::string> cfg = statements;
  cfg.push_back(std::string("DATEIOUT ") + kOut);
  if (cache == Cache::kRam) {
    cfg.push_back("RAM");
    // Just enough for the capacity test: about five more blocks, then memory runs short.
    if (tight) point.os.free_memory = 32768 + 41 * (persons + 500) + 300;
  } else if (cache == Cache::kXms) {
    cfg.push_back("XMS");
    point.os.free_memory = 1 << 22;
    point.os.second_level_kb =
        tight ? static_cast<std::uint32_t>(10 + ((persons + 500) * 42 + 1023) / 1024) : 20000;
  }
  point.Config(cfg);
}

void ExpectSame(const Outcome& fast, const Outcome& plain) {
  EXPECT_EQ(fast.code, plain.code);
  EXPECT_EQ(fast.console, plain.console);
  EXPECT_EQ(fast.body, plain.body);
  EXPECT_EQ(fast.db, plain.db);
}

const char* CacheName(Cache c) {
  return c == Cache::kRam ? "RAM" : c == Cache::kXms ? "XMS" : "file";
}

TEST(DifferentialTest, ScanAndStatistikAgreeWithThePlainWalks) {
  ConflictFinder& plain = PlainFinder();
  int findings = 0;
  for (unsigned seed = 1; seed <= 240; ++seed) {
    World w(seed);
    const Cache cache = static_cast<Cache>(seed % 3);
    const bool many = seed % 8 == 0;  // enough new senders to fill the cache
    std::vector<TPerson> persons;
    for (int k = w.Below(many ? 40 : 80); k > 0; --k) persons.push_back(w.StoredPerson());
    const auto statements = w.Statements();
    const auto buffer = w.Buffer(many ? 650 : w.Below(60), many ? 0.95 : 0.1);
    SCOPED_TRACE("seed " + std::to_string(seed) + " in " + CacheName(cache) + " mode");

    Point a, b;
    for (Point* pt : {&a, &b}) {
      Prepare(*pt, cache, statements, persons.size(), many);
      pt->Db(persons);
      pt->Buffer(buffer);
    }
    // Every other scan reads its buffer in a thread of its own.
    a.os.processors = seed % 2 ? 2 : 1;
    const Outcome fa = a.Run(std::string(" ") + kBuf, IndexedFinder());
    const Outcome pa = b.Run(std::string(" ") + kBuf, plain);
    ExpectSame(fa, pa);
    findings += static_cast<int>(fa.console.size());
    if (cache != Cache::kFile) {
      ExpectSame(a.Run(" STAT", IndexedFinder()), b.Run(" STAT", plain));
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(findings, 2000);  // the scenarios do find things
}

TEST(DifferentialTest, StatistikOnLargerDatabases) {
  ConflictFinder& plain = PlainFinder();
  std::size_t lines = 0;
  for (unsigned seed = 1000; seed < 1060; ++seed) {
    World w(seed);
    const Cache cache = seed % 2 ? Cache::kRam : Cache::kXms;
    std::vector<TPerson> persons;
    for (int k = 100 + w.Below(400); k > 0; --k) persons.push_back(w.StoredPerson());
    const auto statements = w.Statements();
    SCOPED_TRACE("seed " + std::to_string(seed) + " in " + CacheName(cache) + " mode");
    Point a, b;
    for (Point* pt : {&a, &b}) {
      Prepare(*pt, cache, statements, persons.size(), false);
      pt->Db(persons);
    }
    const Outcome fast = a.Run(" STAT", IndexedFinder());
    ExpectSame(fast, b.Run(" STAT", plain));
    lines += fast.console.size();
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(lines, 5000u);
}

// MUSTER lines that match no line of the buffer, or only lines a built-in row decides first,
// leave every console line, body line and database byte of a scan and of STAT as they are,
// but for the free memory the start-up reports: their entries take their share of it.
TEST(DifferentialTest, UnreachedMusterLinesChangeNothing) {
  const std::vector<std::string> kUnreached = {
      "MUSTER 1 NOTHING * R/*", "MUSTER 7 XP *", "MUSTER 3 MM V*", "MUSTER 5 FIPS/32 *",
      "MUSTER 2 ?ERMAIL *", "MUSTER 4 *[ABCDEFGHIJKLMNOPQRSTUVWXYZ]"};
  for (unsigned seed = 300; seed < 340; ++seed) {
    World w(seed);
    const Cache cache = static_cast<Cache>(seed % 3);
    std::vector<TPerson> persons;
    for (int k = w.Below(80); k > 0; --k) persons.push_back(w.StoredPerson());
    std::vector<std::string> statements = w.Statements();
    std::erase_if(statements, [](const std::string& s) { return s.starts_with("MUSTER"); });
    const auto buffer = w.Buffer(w.Below(60), 0.1);
    SCOPED_TRACE("seed " + std::to_string(seed) + " in " + CacheName(cache) + " mode");
    std::vector<std::string> with = statements;
    with.insert(with.end(), kUnreached.begin(), kUnreached.end());
    Point a, b;
    Prepare(a, cache, statements, persons.size(), false);
    Prepare(b, cache, with, persons.size(), false);
    for (Point* pt : {&a, &b}) {
      pt->Db(persons);
      pt->Buffer(buffer);
    }
    const auto run = [](Point& pt, const std::string& tail) {
      Outcome o = pt.Run(tail, IndexedFinder());
      std::erase_if(o.console, [](const std::string& l) { return l.starts_with("- Haupts"); });
      return o;
    };
    ExpectSame(run(b, std::string(" ") + kBuf), run(a, std::string(" ") + kBuf));
    if (cache != Cache::kFile) ExpectSame(run(b, " STAT"), run(a, " STAT"));
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace nachspur::scantest
