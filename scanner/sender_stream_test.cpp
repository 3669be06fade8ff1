// The senders read by a thread of their own against those read in the calling thread, on
// buffers of many batches and blocks, and with a read failing anywhere.
#include "scanner/sender_stream.h"

#include <cerrno>
#include <random>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_error.h"

#include "persondata/address.h"

#include "scanner/tfile.h"

#include "testkit/fault_platform.h"
#include "testkit/memory_platform.h"

namespace nachspur {
namespace {

// What a reader gave: the senders in order, then its end state or the error it threw.
struct Reading {
  std::vector<PersonBytes> senders;
  int error = 0;
  std::int64_t messages = -1;
  PersonBytes last{};
  bool recognized = false;
  bool operator==(const Reading&) const = default;
};

template <class Reader>
void Collect(Reader& r, Reading& out) {
  try {
    while (const TPerson* s = r.Next()) out.senders.push_back(EncodePerson(*s));
    out.messages = r.messages();
    out.last = EncodePerson(r.last());
    out.recognized = r.recognized();
  } catch (const RunError& e) {
    out.error = e.code();
  }
}

// A buffer of `messages` messages: senders from a small pool (some malformed), MAILER lines
// before and after their ABS: line, body lines that begin like headers, and now and then a
// line longer than a block, so that lines cross the block ends everywhere.
std::string Buffer(std::mt19937& rng, int messages) {
  const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* kMailers[] = {"XP 3.2 R/A1", "MM V1.0 #1234", "FIPS/32 V1.0[12345]",
                                   "O/T+ 1.2 HH5", "unknown", "TERMAIL 4/PRO 0123456789"};
  std::string b;
  for (int m = 0; m < messages; ++m) {
    if (below(20) == 0) b += std::string("MAILER: ") + kMailers[below(6)] + "\r\n";
    b += below(25) == 0 ? "ABS: nobody\r\n"
                        : "ABS: Name " + std::to_string(below(300)) + "@2:" +
                              std::to_string(below(50)) + "/1.0\r\n";
    b += "BET: x\r\n";
    if (below(10)) b += std::string("MAILER: ") + kMailers[below(6)] + "\r\n";
    b += "\r\nABSATZ\r\nMAILE\r\n";
    if (below(400) == 0) b += std::string(40000 + below(30000), 'x') + "\r\n";
  }
  return b;
}

TEST(SenderStreamTest, ThreadReadsTheSendersOfTheCallingThreadEvenWhenAReadFails) {
  std::mt19937 rng(11);
  int failed = 0;
  std::size_t found = 0;
  for (int round = 0; round < 6; ++round) {
    MemoryPlatform mem;
    // Enough messages for several batches and blocks; the last round ends on a whole block.
    std::string bytes = Buffer(rng, round == 0 ? 0 : 600 * round);
    if (round == 5) bytes.resize((bytes.size() / kBlockSize + 1) * kBlockSize, '\n');
    mem.files["/b"] = bytes;
    TPerson start;
    start.Name.fill('S');
    const long reads = static_cast<long>(bytes.size() / kBlockSize) + 3;
    for (long fail_at : {0L, 1L, 2L, reads / 2, reads - 1}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", read " + std::to_string(fail_at));
      Reading plain, threaded;
      NullConsole console;
      {
        FaultPlatform os(mem);
        os.FailAt(fail_at, EIO);
        TFile f(os, console);
        ASSERT_TRUE(*f.Reset("/b"));
        SenderReader r(f, start, {});
        Collect(r, plain);
      }
      {
        FaultPlatform os(mem);
        os.FailAt(fail_at, EIO);
        TFile f(os, console);
        ASSERT_TRUE(*f.Reset("/b"));
        ParallelSenderReader r(os, f, start, {});
        Collect(r, threaded);
      }
      EXPECT_EQ(threaded, plain);
      if (plain.error != 0) ++failed;
      found += plain.senders.size();
    }
  }
  EXPECT_GT(failed, 8);
  EXPECT_GT(found, 5000u);
}

// The registering side may stop at any sender (a failed write): the reading thread is
// stopped wherever it is, and nothing waits for ever.
TEST(SenderStreamTest, StoppingEarlyEndsTheReadingThread) {
  MemoryPlatform mem;
  std::mt19937 rng(3);
  mem.files["/b"] = Buffer(rng, 5000);
  NullConsole console;
  for (int taken : {0, 1, 511, 512, 513, 4000}) {
    TFile f(mem, console);
    ASSERT_TRUE(*f.Reset("/b"));
    ParallelSenderReader r(mem, f, TPerson{}, {});
    for (int k = 0; k < taken; ++k) ASSERT_NE(r.Next(), nullptr);
  }
}

}  // namespace
}  // namespace nachspur
