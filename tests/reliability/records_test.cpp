// The database's records through the real scanner: killed with SIGKILL in the middle of
// rewriting them, cut short by another program while a scan reads them, and written under a
// file size limit.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persondata/person.h"

#include "tests/reliability/reliability_helpers.h"

namespace nachspur::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using testkit::Records;

// Person `i` of a stock: its own name and address, a FIPS/32 code of its own (5 to 10
// characters, as the mail program's codes are).
TPerson StockPerson(int i) {
  return testkit::Sender("STOCK " + std::to_string(i) + "@2:" + std::to_string(i / 10000 + 1) +
                             "/" + std::to_string(i % 10000) + ".0",
                         MFIPS32, "OLD" + std::to_string(100000 + i));
}

std::vector<TPerson> Stock(int n) {
  std::vector<TPerson> out;
  for (int i = 0; i < n; ++i) out.push_back(StockPerson(i));
  return out;
}

// The buffer without its MAILER: lines: every sender comes without a mail program.
std::string WithoutMailers(const std::string& buffer) {
  std::string out;
  for (std::size_t at = 0; at < buffer.size();) {
    const std::size_t end = buffer.find("\r\n", at) + 2;
    if (buffer.compare(at, 7, "MAILER:") != 0) out += buffer.substr(at, end - at);
    at = end;
  }
  return out;
}

// A scan whose every sender is a known person whose record it rewrites. In RAM mode a known
// sender's record is rewritten when it comes with another code; in file mode when it comes
// without a mail program where its record has one.
struct RewriteCase {
  const char* name;
  const char* config;
  int persons;  // in the database
  int senders;  // spread evenly over them
  bool new_codes;
};

const RewriteCase kRewriteCases[] = {
    {"RAM", "MAILER\r\nADRESSE\r\nRAM\r\n", 14000, 14000, true},
    {"file", "MAILER\r\nADRESSE\r\n", 100000, 25000, false},
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RecordKillTest : public ::testing::TestWithParam<RewriteCase> {};

// Several hundred kills at random moments of the rewrites: every record of the database is
// its old or its new version, never a mix of both (a record that crosses a page boundary
// is where a write could be cut).
TEST_P(RecordKillTest, EveryRecordIsOldOrNewAfterAKill) {
  const RewriteCase& c = GetParam();
  const std::vector<TPerson> before = Stock(c.persons);
  std::vector<TPerson> after = before, senders;
  for (int j = 0; j < c.senders; ++j) {
    const auto i = static_cast<std::size_t>(j) * static_cast<std::size_t>(c.persons / c.senders);
    TPerson& p = after[i];
    if (c.new_codes) {
      p = testkit::Sender("STOCK " + std::to_string(i) + "@" + AdrString(p.Adresse), MFIPS32,
                          "NEW" + std::to_string(100000 + i));
    } else {
      p.Mailer = MNone;
      p.MailerC = {};
    }
    senders.push_back(p);
  }
  const std::string db = Database(before);
  const std::string buffer =
      c.new_codes ? Buffer(senders) : WithoutMailers(Buffer(senders));
  const auto prepare = [&](const TempDir& d) {
    d.Put("NACHSPUR.CFG", c.config);
    d.Put("NACHSPUR.DAT", db);
    d.Put("PUFFER.1", buffer);
    ::mkdir((d.path() + "AUTOEXEC").c_str(), 0755);
  };

  TempDir clean;
  prepare(clean);
  const auto t0 = Clock::now();
  ASSERT_EQ(WaitAtMost(Start(clean, "nachspur", {"PUFFER.1"}), 120), 0);
  const long span =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  const std::vector<TPerson> rewritten = Records(clean.Get("NACHSPUR.DAT"));
  ASSERT_EQ(rewritten.size(), after.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(rewritten[i], after[i]) << "the scan rewrites every sender: record " << i + 1;
  }

  constexpr int kTrials = 250;
  std::mt19937 random(20270102);
  std::uniform_int_distribution<long> at(0, span);
  int kills = 0, midway = 0, torn = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const long delay = at(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(delay) +
                 " us");
    TempDir d;
    prepare(d);
    const int status = KilledAfter(d, "nachspur", {"PUFFER.1"}, delay);
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    if (status != 0) ++kills;
    const std::string now = d.Get("NACHSPUR.DAT");
    ASSERT_EQ(now.size(), db.size());
    const std::vector<TPerson> records = Records(now);
    int changed = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i] != before[i]) ++changed;
      if (records[i] != before[i] && records[i] != after[i]) {
        ++torn;
        ADD_FAILURE() << "record " << i + 1 << " is neither old nor new";
      }
    }
    if (changed > 0 && changed < c.senders) ++midway;
  }
  std::cout << "[ kills    ] " << c.name << ": " << kills << " kills, " << midway
            << " in the middle of the rewrites, " << torn << " torn records\n";
  EXPECT_GT(midway, kTrials / 4);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordKillTest, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scanner's buffer as a FIFO that the test writes, so that a cut of the database falls
// between two parts of the scan. Opened for reading and writing here, the FIFO lets the
// scanner's open go on at once.
class FifoBuffer {
 public:
  explicit FifoBuffer(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~FifoBuffer() { End(); }
  // A blocking write to a pipe returns when all of it is written.
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void End() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool WaitUntil(const std::function<bool()>& ready, int seconds) {
  for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
    if (ready()) return true;
    ::usleep(2000);
  }
  return false;
}

// The files in AUTOEXEC, each with its bytes.
std::vector<std::pair<std::string, std::string>> Autoexec(const TempDir& d) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& n : d.Names("AUTOEXEC")) out.emplace_back(n, d.Get("AUTOEXEC/" + n));
  return out;
}

// Another program cuts the database short while a scan runs (a truncate, or a cp of a copy
// shorter by more than a page): the scan ends with run-time error 100 at the read of the
// database, whether its next sender is a known person whose record lay in the part cut off
// (read in place) or a new one (appended), and the findings made before stay in the body.
TEST(ShortenedDatabaseTest, ACutDuringTheScanIsARunTimeError100) {
  constexpr int kPersons = 3000;  // 123 KB: 30 pages
  struct Case {
    const char* mode;
    const char* config;
    bool truncate;  // else a copy of the first 2000 persons over it
    bool known;     // the next sender is the last stock person, else a new one
  };
  std::vector<Case> cases;
  for (const char* mode : {"RAM", "file"}) {
    for (const bool truncate : {true, false}) {
      for (const bool known : {true, false}) {
        cases.push_back({mode,
                         std::string(mode) == "RAM" ? "ADRESSE\r\nRAM\r\nNACHRICHT\r\n"
                                                    : "ADRESSE\r\nNACHRICHT\r\n",
                         truncate, known});
      }
    }
  }
  const std::string db = Database(Stock(kPersons));
  // First a second name at the address of stock person 1 (a finding), then a new sender
  // whose message fills the reader's first block: the finding is registered at once.
  TPerson intruder = StockPerson(1);
  std::copy_n("INTRUDER            ", 20, intruder.Name.begin());
  const TPerson newcomer = testkit::Sender("NEWCOMER@3:1/1.0", MFIPS32, "NCOMER");
  std::string first = Buffer({intruder, newcomer});
  while (first.size() < 40000) first += std::string(70, 'x') + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.truncate ? ", truncated" : ", shorter copy") +
                 (c.known ? ", known sender next" : ", new sender next"));
    TempDir d, out;
    d.Put("NACHSPUR.CFG", c.config);
    d.Put("NACHSPUR.DAT", db);
    ::mkdir((d.path() + "AUTOEXEC").c_str(), 0755);
    FifoBuffer fifo(d / "PUFFER.1");
    const pid_t pid = Start(d, "nachspur", {"PUFFER.1"}, {}, out / "console");
    fifo.Write(first);
    ASSERT_TRUE(WaitUntil([&] { return d.Get("NACHSPUR.DAT").size() > db.size(); }, 60));
    if (c.truncate) {
      ASSERT_EQ(::truncate((d / "NACHSPUR.DAT").c_str(), 0), 0);
    } else {
      d.Put("NACHSPUR.DAT", db.substr(0, 2001 * kPersonSize));
    }
    fifo.Write(Buffer({c.known ? StockPerson(kPersons - 1)
                               : testkit::Sender("LATECOMER@3:1/2.0", MFIPS32, "LCOMER")}));
    fifo.End();
    ASSERT_EQ(WaitAtMost(pid, 60), 100) << out.Get("console");
    const std::string console = out.Get("console");
    EXPECT_NE(console.find("\nFehlerklartext: Lesefehler von Datentr\xC3\xA4ger\nRuntime error "
                           "100 at read " + d.path() + "NACHSPUR.DAT.\n"),
              std::string::npos)
        << console;
    const auto files = Autoexec(d);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].first.ends_with(".ZE2")) << files[0].first;
    EXPECT_NE(files[0].second.find("*Gleiche Adresse:* STOCK 1 & INTRUDER"), std::string::npos);
  }
}

// The modification time of `path` in seconds; 0 where it cannot be read.
std::int64_t Modified(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

// Dates the file back to 1 January 1980, so that the first write to it shows in its time.
void DateBack(const std::string& path) {
  const struct timespec times[2] = {{315532800, 0}, {315532800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Starts `program args` in `dir` and returns once the program has first written its database
// (or has ended without).
pid_t StartAndAwaitWrite(const TempDir& dir, const std::string& program,
                         const std::vector<std::string>& args) {
  DateBack(dir / "NACHSPUR.DAT");
  const std::int64_t before = Modified(dir / "NACHSPUR.DAT");
  const pid_t pid = Start(dir, program, args);
  for (;;) {
    if (Modified(dir / "NACHSPUR.DAT") != before) return pid;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return pid;
    }
    ::usleep(50);
  }
}

// What is wrong with a run that ended with `status` and left the database `now` after the
// cut left `cut`; "" for nothing. The command may have rewritten the records the cut kept
// (`written` holds their new versions), and where a copy came between two of its writes, one
// of the copy's records; it may be short of the cut by the record it was writing.
std::string Damage(int status, const std::string& now, const std::string& cut,
                   const std::vector<TPerson>* written, bool copy) {
  if (status != 0 && status != 100) return "exit status " + std::to_string(status);
  if (now.size() % kPersonSize != 0) return "a cut record, size " + std::to_string(now.size());
  if (now.size() > cut.size() ||
      now.size() + (written && status == 100 ? kPersonSize : 0) < cut.size()) {
    return "size " + std::to_string(now.size()) + " after a cut to " + std::to_string(cut.size());
  }
  const std::vector<TPerson> records = Records(now), kept = Records(cut);
  int zeros = 0, others = 0, foreign = 0;
  if (now.compare(0, kPersonSize, cut, 0, kPersonSize) != 0) ++foreign;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (EncodePerson(records[i]) == PersonBytes{}) {
      ++zeros;
    } else if (records[i] != kept[i]) {
      ++(written && records[i] == (*written)[i] ? others : foreign);
    }
  }
  if (zeros + foreign > 0 || (copy && others > 1)) {
    return std::to_string(zeros) + " zero records, " + std::to_string(foreign) +
           " records the cut did not leave, " + std::to_string(others) + " rewritten";
  }
  return "";
}

// The commands that write records in place, each a few thousand times: the scan in each
// buffering mode with a buffer of new senders (appends) or of the stored persons changed
// (rewrites), and the list import.
enum class Writes { kAppends, kRewrites, kImport };
struct CutCase {
  std::string name;
  const char* config;  // the scan's; the import's is irrelevant
  Writes writes;
  bool copy;  // a cp of a smaller database over it, else a truncate to as many bytes
};

// Another program cuts the database of 12000 persons to 6000 at a random moment after the
// command's first record write. Whenever the cut lands, the command ends with run-time error
// 100 or had finished before it; the file holds no zero record, no record the cut did not
// leave (but for the one being written when a copy came between two writes, or the
// rewritten versions of the records the cut kept) and is no longer than the cut left it,
// short of at most the record being written. A write past the end of a cut file would
// otherwise fill the gap with zeros and hide the cut.
TEST(DatabaseCutTest, ACutDatabaseIsNeverLengthenedWithZeros) {
  constexpr int kPersons = 12000, kKept = 6000, kTrials = 8;
  const char* kRam = "MAILER\r\nADRESSE\r\nRAM\r\n";
  const char* kXms = "MAILER\r\nADRESSE\r\nXMS\r\n";
  const char* kFile = "MAILER\r\nADRESSE\r\n";
  std::vector<CutCase> cases;
  for (const bool copy : {false, true}) {
    for (const Writes w : {Writes::kAppends, Writes::kRewrites}) {
      const std::string kind = w == Writes::kAppends ? "appends" : "rewrites";
      for (const auto& [mode, config] : {std::pair{"RAM", kRam}, {"XMS", kXms}, {"file", kFile}}) {
        cases.push_back({std::string(mode) + " scan, " + kind + (copy ? ", cp" : ", truncate"),
                         config, w, copy});
      }
    }
    cases.push_back(
        {copy ? "IMPORT SL1, cp" : "IMPORT SL1, truncate", kRam, Writes::kImport, copy});
  }

  const std::vector<TPerson> stock = Stock(kPersons);
  const std::string db = Database(stock);
  std::vector<TPerson> copied;
  for (int i = 0; i < kKept; ++i) {
    copied.push_back(testkit::Sender("COPY " + std::to_string(i) + "@4:1/" + std::to_string(i) +
                                     ".0", MFIPS32, "C" + std::to_string(100000 + i)));
  }
  const std::string copy = Database(copied);
  std::vector<TPerson> fresh, recoded = stock, unmailed = stock;
  std::string list;
  for (int i = 0; i < kPersons; ++i) {
    fresh.push_back(testkit::Sender("NEW " + std::to_string(i) + "@3:" +
                                    std::to_string(i / 10000 + 1) + "/" +
                                    std::to_string(i % 10000) + ".0",
                                    MFIPS32, "N" + std::to_string(100000 + i)));
    recoded[i] = testkit::Sender("STOCK " + std::to_string(i) + "@" + AdrString(stock[i].Adresse),
                                 MFIPS32, "NEW" + std::to_string(100000 + i));
    unmailed[i].Mailer = MNone;
    unmailed[i].MailerC = {};
    list += "IMPORTED " + std::to_string(i) + "@5:1/" + std::to_string(i) + ".0\r\nR/" +
            std::to_string(100000 + i) + "\r\n";
  }

  std::mt19937 random(20270103);
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool file_mode = c.config == kFile;
    // What the command writes over a stored person, where it rewrites one.
    const std::vector<TPerson>* written =
        c.writes != Writes::kRewrites ? nullptr : file_mode ? &unmailed : &recoded;
    const auto prepare = [&](const TempDir& d) {
      d.Put("NACHSPUR.CFG", c.config);
      d.Put("NACHSPUR.DAT", db);
      ::mkdir((d.path() + "AUTOEXEC").c_str(), 0755);
      if (c.writes == Writes::kImport) {
        d.Put("SPURLIST.DAT", list);
      } else {
        const std::string buffer = Buffer(written ? *written : fresh);
        d.Put("PUFFER.1", file_mode && written ? WithoutMailers(buffer) : buffer);
      }
    };
    const std::string program = c.writes == Writes::kImport ? "nachspdb" : "nachspur";
    const std::vector<std::string> args =
        c.writes == Writes::kImport ? std::vector<std::string>{"IMPORT", "SL1"}
                                    : std::vector<std::string>{"PUFFER.1"};
    // The span of the writes: from the first write to the end of an undisturbed run.
    long span = 0;
    {
      TempDir clean;
      prepare(clean);
      const pid_t pid = StartAndAwaitWrite(clean, program, args);
      const auto t0 = Clock::now();
      ASSERT_EQ(WaitAtMost(pid, 120), 0);
      span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
      ASSERT_NE(clean.Get("NACHSPUR.DAT"), db) << "the command writes the database";
    }
    const std::string cut = c.copy ? copy : db.substr(0, (kKept + 1) * kPersonSize);
    std::uniform_int_distribution<long> at(0, span);
    int cut_runs = 0, damaged = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      const long delay = at(random);
      SCOPED_TRACE("trial " + std::to_string(trial) + ", cut " + std::to_string(delay) +
                   " us after the first write");
      TempDir d;
      prepare(d);
      const pid_t pid = StartAndAwaitWrite(d, program, args);
      ::usleep(static_cast<useconds_t>(delay));
      if (c.copy) {
        TempDir source;
        source.Put("NACHSPUR.DAT", copy);
        testkit::RunOptions o;
        o.args = {source / "NACHSPUR.DAT", d / "NACHSPUR.DAT"};
        ASSERT_EQ(testkit::RunProgram("/bin/cp", o).code(), 0);
      } else {
        ASSERT_EQ(::truncate((d / "NACHSPUR.DAT").c_str(), static_cast<off_t>(cut.size())), 0);
      }
      const int status = WaitAtMost(pid, 120);
      if (status == 100) ++cut_runs;
      const std::string damage = Damage(status, d.Get("NACHSPUR.DAT"), cut, written, c.copy);
      EXPECT_EQ(damage, "");
      if (!damage.empty()) ++damaged;
    }
    std::cout << "[ cuts     ] " << c.name << ": " << kTrials << " trials, " << cut_runs
              << " ended with 100, " << damaged << " wrong\n";
    EXPECT_GT(cut_runs, 0);
  }
}

// Under a file size limit (ulimit -f) a write beyond it fails: run-time error 101 at the
// write of the file, with the usual report and clean-up, instead of a death by SIGXFSZ.
// The limit lies at a record boundary, 1536 records.
TEST(FileSizeLimitTest, AWriteBeyondTheLimitIsARunTimeError101) {
  constexpr int kLimitBlocks = 3 * 41;  // 62976 bytes of 512-byte blocks
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int persons;
    std::string failing_file;  // the file named by the error, "" for any in the directory
  };
  const Case cases[] = {
      {"SORT NAME", "nachspdb", {"SORT", "NAME"}, 3000, ""},
      {"scan", "nachspur", {"PUFFER.1"}, 1500, "NACHSPUR.DAT"},
  };
  std::vector<TPerson> senders;
  for (int i = 0; i < 100; ++i) {
    senders.push_back(testkit::Sender("NEW " + std::to_string(i) + "@3:3/" + std::to_string(i) +
                                      ".0", MFIPS32, "N" + std::to_string(10000 + i)));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.Put("NACHSPUR.CFG", "MAILER\r\nADRESSE\r\nRAM\r\nNACHRICHT\r\n");
    d.Put("NACHSPUR.DAT", Database(Stock(c.persons)));
    d.Put("PUFFER.1", Buffer(senders));
    ::mkdir((d.path() + "AUTOEXEC").c_str(), 0755);
    const std::string old = d.Get("NACHSPUR.DAT");
    const std::vector<std::string> names = d.Names();
    testkit::RunOptions o = testkit::InPointDir(
        d.path(), {"-c", "ulimit -f " + std::to_string(kLimitBlocks) + " && exec \"$0\" \"$@\"",
                   Bin(c.program)});
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    o.err_to_out = true;
    o.timeout_seconds = 60;
    const testkit::RunResult r = testkit::RunProgram("/bin/sh", o);
    ASSERT_EQ(r.code(), 101) << r.out;
    const std::string place = "\nRuntime error 101 at write " + d.path() + c.failing_file;
    EXPECT_NE(r.out.find("\nFehlerklartext: Schreibfehler auf Datentr\xC3\xA4ger" + place),
              std::string::npos)
        << r.out;
    EXPECT_EQ(d.Names(), names);  // no work file left
    for (const std::string& n : d.Names("AUTOEXEC")) {
      EXPECT_TRUE(n.ends_with(".ZE2")) << n;
    }
    const std::string now = d.Get("NACHSPUR.DAT");
    if (c.failing_file.empty()) {
      EXPECT_EQ(now, old);
    } else {
      EXPECT_EQ(now.size(), std::size_t{kLimitBlocks} * 512);
      EXPECT_TRUE(IsOldPlusWholeRecords(old, now));
    }
  }
}

}  // namespace
}  // namespace nachspur::reliability
