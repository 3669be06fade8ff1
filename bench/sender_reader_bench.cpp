// The reading of a large buffer's senders alone, without their registration: one thread
// through the line reader against several threads in chunks, by threads and chunk size.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "base/console.h"

#include "scanner/chunked_sender_reader.h"
#include "scanner/sender_stream.h"
#include "scanner/tfile.h"

#include "testkit/test_platform.h"

#include "bench/generator.h"

namespace nachspur {
namespace {

// A point's poll buffer of about 64 MB on disk.
struct PollFile {
  std::string dir, path;
  PollFile() {
    dir = std::filesystem::temp_directory_path() /
          ("nachspur-read-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = dir + "/PUFFER.1";
    const bench::Population pop = bench::MakePopulation(14400, 2);
    std::ofstream(path, std::ios::binary) << bench::MakePollBuffer(pop, 64u << 20, 3);
  }
  ~PollFile() { std::filesystem::remove_all(dir); }
};

const PollFile& Poll() {
  static const PollFile file;
  return file;
}

// state.range(0): reading threads (0: SenderReader in the calling thread); state.range(1):
// the chunk in KiB.
void BM_ReadSendersOfPollBuffer(benchmark::State& state) {
  const PollFile& poll = Poll();
  testkit::TestPlatform os;
  NullConsole console;
  const auto threads = static_cast<unsigned>(state.range(0));
  std::int64_t senders = 0;
  for (auto _ : state) {
    TFile f(os, console);
    if (!*f.Reset(poll.path)) state.SkipWithError("buffer not opened");
    if (threads == 0) {
      SenderReader r(f, TPerson{}, {});
      while (r.Next() != nullptr) ++senders;
    } else {
      ChunkedSenderReader r(os, f, TPerson{}, {}, threads,
                            static_cast<std::uint64_t>(state.range(1)) << 10);
      while (r.Next() != nullptr) ++senders;
    }
  }
  benchmark::DoNotOptimize(senders);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(poll.path)));
}
BENCHMARK(BM_ReadSendersOfPollBuffer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Args({0, 0})
    ->ArgsProduct({{1, 2, 3, 4, 6, 8}, {1024}})
    ->ArgsProduct({{4}, {256, 512, 2048, 4096}});

}  // namespace
}  // namespace nachspur
