// Speed of the database sort by name on databases of 8192 and 32768 records, in-process
// (the whole-process time and peak memory are figures of run_bench.sh).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "base/console.h"

#include "platform/posix_platform.h"

#include "dbtool/sort.h"

#include "bench/generator.h"

namespace nachspur {
namespace {

void BM_SortDBName(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // The random number in the directory name keeps two runs at the same time from overwriting each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("nachspur-sort-bench-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  const std::string db = (dir / "NACHSPUR.DAT").string();
  const std::string bytes = bench::MakeDatabase(bench::MakePopulation(n, 4711), n);
  PosixPlatform os;
  NullConsole console;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets the unsorted bytes again, so no timed sort starts from the result of the
    // one before. The temporary stream is closed at the end of the statement, so the file is
    // complete before the clock resumes.
    std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes;
    state.ResumeTiming();
    benchmark::DoNotOptimize(*SortDB(os, console, dir.string() + "/", db, SName));
  }
  // Items are the n persons alone; the byte count below also includes the version record at the
  // front.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SortDBName)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nachspur
