// The senders read by a thread of their own, and by several threads in chunks, against those
// read in the calling thread, on buffers of many batches, blocks and chunks, and with a read
// failing anywhere.
#include "scanner/sender_stream.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_error.h"

#include "platform/platform_wrapper.h"

#include "persondata/address.h"

#include "scanner/chunked_sender_reader.h"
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

// The batches are full while the calling thread is behind and short while it waits for the
// reading thread: a caller that keeps up, one that falls behind now and then, and one that
// starts late all get the senders of the calling thread's own reading.
TEST(SenderStreamTest, BatchesOfEverySizeHandOverTheSameSenders) {
  MemoryPlatform mem;
  std::mt19937 rng(5);
  mem.files["/b"] = Buffer(rng, 6000);
  NullConsole console;
  Reading plain;
  {
    TFile f(mem, console);
    ASSERT_TRUE(*f.Reset("/b"));
    SenderReader r(f, TPerson{}, {});
    Collect(r, plain);
  }
  ASSERT_GT(plain.senders.size(), 4 * ParallelSenderReader::kBatchSize);
  struct Pace {
    const char* what;
    std::size_t every;  // senders taken between pauses; 0: none
    std::chrono::microseconds pause;
  };
  for (const Pace& pace :
       {Pace{"keeps up", 0, {}}, Pace{"falls behind", 700, std::chrono::milliseconds(3)},
        Pace{"starts late", 1000000, std::chrono::milliseconds(30)}}) {
    SCOPED_TRACE(pace.what);
    TFile f(mem, console);
    ASSERT_TRUE(*f.Reset("/b"));
    ParallelSenderReader r(mem, f, TPerson{}, {});
    Reading threaded;
    if (pace.every > 0) std::this_thread::sleep_for(pace.pause);
    std::size_t taken = 0;
    while (const TPerson* s = r.Next()) {
      threaded.senders.push_back(EncodePerson(*s));
      if (pace.every > 0 && ++taken % pace.every == 0) std::this_thread::sleep_for(pace.pause);
    }
    threaded.messages = r.messages();
    threaded.last = EncodePerson(r.last());
    threaded.recognized = r.recognized();
    EXPECT_EQ(threaded, plain);
  }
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

// A buffer for the chunked reading: lines of every kind the chunk ends must keep whole
// (short lines, so that chunk ends fall on every byte of a CR LF; lines longer than 255
// characters and than a block; lone CRs and LFs; "MAILER:" lines in runs that fill a chunk
// before its first "ABS:" line), ending in CR LF, in a CR, or in a line without end, or with
// no CR LF at all; its length at times near a multiple of a block.
std::string ChunkBuffer(std::mt19937& rng) {
  const auto below = [&](unsigned n) { return rng() % n; };
  static const char* kLines[] = {"ABS: Name 1@2:3/4.5",  "ABS: Name 2@2:3/4.6",
                                 "ABS: nobody",          "ABS:  Otto @ 1:2/3.4 ",
                                 "MAILER: XP 3.2 R/A1",  "MAILER: MM V1.0 #1234",
                                 "MAILER: unknown",      "BET: x",
                                 "",                     "ABSATZ",
                                 "MAILE",                "AB",
                                 "M",                    "text\rwith a lone CR",
                                 "text\nwith a lone LF", "ABS: Nam\re 3@1:1/1.1"};
  std::string b;
  const std::size_t target = below(4) == 0 ? kBlockSize * (1 + below(3)) - 3 + below(7)
                                           : below(3 * kBlockSize);
  while (b.size() < target) {
    switch (below(500)) {
      case 0:
      case 1:
      case 2:
        b += "ABS: " + std::string(250 + below(20), 'L') + "@1:2/3.4";
        break;
      case 3:
        b += std::string(kBlockSize + below(kBlockSize), 'x');
        break;
      case 4:
      case 5:
        for (unsigned n = below(60); n > 0; --n) b += "MAILER: XP 3.2 R/A" + std::to_string(n) + "\r\n";
        b += "MAILER: TERMAIL 4/PRO 0123456789";
        break;
      default:
        b += kLines[below(std::size(kLines))];
    }
    b += "\r\n";
  }
  b.resize(std::min(b.size(), target));
  switch (below(6)) {
    case 0:
      b += "\r";
      break;
    case 1:
      b += "ABS: Last@9:9/9.9";
      break;
    case 2:
      std::erase(b, '\r');  // no CR LF at all: one long line
      break;
    default:
      break;
  }
  return b;
}

// Fails every read that covers byte `bad` of the file, as a disk with one bad place does;
// with `once`, only the first such read.
class BadPlace : public FileWrapper {
 public:
  BadPlace(std::unique_ptr<File> f, std::uint64_t bad, bool once)
      : FileWrapper(std::move(f)), bad_(bad), once_(once) {}
  std::size_t Read(void* buf, std::size_t n) override {
    Check(pos_, n);
    const std::size_t got = FileWrapper::Read(buf, n);
    pos_ += got;
    return got;
  }
  std::size_t ReadAt(void* buf, std::size_t n, std::uint64_t pos) override {
    Check(pos, n);
    return FileWrapper::ReadAt(buf, n, pos);
  }

 private:
  void Check(std::uint64_t pos, std::size_t n) {
    if (pos <= bad_ && bad_ - pos < n && !failed_.exchange(once_)) {
      throw RunError(100, "read " + path());
    }
  }
  std::uint64_t bad_;
  bool once_;
  std::atomic<bool> failed_ = false;
  std::uint64_t pos_ = 0;
};

class BadPlacePlatform : public PlatformWrapper {
 public:
  BadPlacePlatform(Platform& real, std::uint64_t bad, bool once)
      : PlatformWrapper(real), bad_(bad), once_(once) {}
  std::unique_ptr<File> TryOpenRead(const std::string& path) override {
    return std::make_unique<BadPlace>(PlatformWrapper::TryOpenRead(path), bad_, once_);
  }

 private:
  std::uint64_t bad_;
  bool once_;
};

struct FileReading {
  Reading reading;
  bool without_cr = false;
  bool operator==(const FileReading&) const = default;
};

// The senders of `bytes` read by SenderReader (threads 0) or by `threads` threads in chunks.
FileReading ReadBuffer(const std::string& bytes, const TPerson& start, unsigned threads,
                       std::uint64_t chunk, std::uint64_t bad = TFile::kToEnd,
                       bool once = false) {
  MemoryPlatform mem;
  mem.files["/b"] = bytes;
  BadPlacePlatform os(mem, bad, once);
  NullConsole console;
  TFile f(os, console);
  EXPECT_TRUE(*f.Reset("/b"));
  FileReading out;
  if (threads == 0) {
    SenderReader r(f, start, {});
    Collect(r, out.reading);
  } else {
    ChunkedSenderReader r(os, f, start, {}, threads, chunk);
    Collect(r, out.reading);
  }
  out.without_cr = f.read_bytes_without_cr();
  return out;
}

TEST(SenderStreamTest, ChunksReadTheSendersOfTheWholeBuffer) {
  std::mt19937 rng(29);
  TPerson start;
  start.Name.fill('S');
  start.Mailer = MXP;
  std::size_t senders = 0, without_cr = 0;
  for (int round = 0; round < 120; ++round) {
    const std::string bytes = round == 0 ? std::string() : ChunkBuffer(rng);
    const FileReading plain = ReadBuffer(bytes, start, 0, 0);
    static const std::uint64_t kChunks[] = { 3, 17, 64, 255, 256, 1000, 4096, 32768, 40000};
    for (int pick = 0; pick < 3; ++pick) {
      const std::uint64_t chunk = kChunks[rng() % std::size(kChunks)];
      const unsigned threads = 1 + rng() % 4;
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(bytes.size()) +
                   " bytes, chunk " + std::to_string(chunk) + ", threads " +
                   std::to_string(threads));
      EXPECT_EQ(ReadBuffer(bytes, start, threads, chunk), plain);
    }
    senders += plain.reading.senders.size();
    without_cr += plain.without_cr;
  }
  EXPECT_GT(senders, 10000u);
  EXPECT_GT(without_cr, 5u);
}

// A read fails where the whole buffer's reading fails, with the same senders before it:
// at a chunk's first or last block, in a chunk's middle, and where a chunk's end is looked
// for.
TEST(SenderStreamTest, ChunksFailAtTheBlockWhereTheWholeReadingFails) {
  std::mt19937 rng(5);
  int failed = 0;
  for (int round = 0; round < 40; ++round) {
    const std::string bytes = ChunkBuffer(rng);
    if (bytes.empty()) continue;
    for (int pick = 0; pick < 4; ++pick) {
      const std::uint64_t chunk = std::uint64_t{1} << (6 + rng() % 11);
      std::uint64_t bad = rng() % bytes.size();
      if (pick == 0) bad = std::min<std::uint64_t>(chunk + rng() % 3, bytes.size() - 1);
      SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk) +
                   ", bad byte " + std::to_string(bad));
      const FileReading plain = ReadBuffer(bytes, TPerson{}, 0, 0, bad);
      EXPECT_EQ(ReadBuffer(bytes, TPerson{}, 1 + rng() % 4, chunk, bad).reading, plain.reading);
      failed += plain.reading.error != 0;
    }
  }
  EXPECT_GT(failed, 100);
}

// A read that fails once, where a thread looks for its chunk's end: the chunk's lines fail
// at that block, and are not read on into the next chunk, which would give its senders twice.
TEST(SenderStreamTest, ChunksFailWhereTheSearchForTheirEndFailedOnce) {
  std::mt19937 rng(8);
  int failed = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string bytes = ChunkBuffer(rng);
    const std::uint64_t chunk = std::uint64_t{1} << (6 + rng() % 10);
    if (bytes.size() < 2 * chunk) continue;
    const std::uint64_t edge = chunk * (1 + rng() % (bytes.size() / chunk - 1));
    const std::uint64_t bad = std::min<std::uint64_t>(edge + rng() % 40, bytes.size() - 1);
    SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk) +
                 ", bad byte " + std::to_string(bad));
    const FileReading plain = ReadBuffer(bytes, TPerson{}, 0, 0, bad, true);
    EXPECT_EQ(ReadBuffer(bytes, TPerson{}, 1, chunk, bad, true).reading, plain.reading);
    failed += plain.reading.error != 0;
  }
  EXPECT_GT(failed, 20);
}

TEST(SenderStreamTest, StoppingEarlyEndsTheChunkReadingThreads) {
  MemoryPlatform mem;
  std::mt19937 rng(3);
  mem.files["/b"] = Buffer(rng, 5000);
  NullConsole console;
  for (int taken : {0, 1, 100, 4000}) {
    TFile f(mem, console);
    ASSERT_TRUE(*f.Reset("/b"));
    ChunkedSenderReader r(mem, f, TPerson{}, {}, 3, 4096);
    for (int k = 0; k < taken; ++k) ASSERT_NE(r.Next(), nullptr);
  }
}

}  // namespace
}  // namespace nachspur
