// Speed of the scanner: one registration against a cache of 14000 persons (with the memo of
// known senders and without), the build of the person index, a whole scan of a 100 MB buffer
// (with grep on the same file for comparison), and STAT at 3625 and 14500 persons in RAM and
// XMS mode.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/console.h"

#include "scanner/known_senders.h"
#include "scanner/person_index.h"
#include "scanner/save_person.h"
#include "scanner/scanner.h"

#include "testkit/memory_platform.h"
#include "testkit/test_platform.h"

#include "bench/generator.h"

namespace nachspur {
namespace {

// A point in memory: program directory /prog/, AUTOEXEC/ below /xp/.
void MemoryPoint(MemoryPlatform& os, const std::string& cfg, const std::string& db) {
  os.env = {{"XP", "/xp"}, {"NACHSPUR_HOME", "/prog"}};
  os.directories = {"/prog/", "/xp/AUTOEXEC/"};
  os.files["/prog/NACHSPUR.CFG"] = cfg;
  os.files["/prog/NACHSPUR.DAT"] = db;
}

// One sender, known to the database (the search runs, nothing is stored), against a cache
// of state.range(0) persons; with the scan's memo of known senders where `remembered`.
void SaveKnownSenders(benchmark::State& state, bool remembered) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const bench::Population pop = bench::MakePopulation(n, 1);
  MemoryPlatform os;
  MemoryPoint(os, "", bench::MakeDatabase(pop, n));
  NullConsole console;
  ScannerState st(os, console);
  st.Cfg.Mailer = st.Cfg.Adresse = st.Cfg.RAM = true;
  st.Cfg.XPDir = "/xp/";
  st.db_path = "/prog/NACHSPUR.DAT";
  DBEinlesen(st);
  st.Message.Create(st.Cfg.XPDir);
  KnownSenders known;
  const Registration r{os, st.Cfg, st.store, st.findings, IndexedFinder(), st.console,
                       remembered ? &known : nullptr};
  std::size_t k = 0;
  for (auto _ : state) {
    SavePerson(r, pop.persons[k]);
    k = (k * 7919 + 1) % n;
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SavePersonKnownSender(benchmark::State& state) { SaveKnownSenders(state, false); }
BENCHMARK(BM_SavePersonKnownSender)->Arg(1000)->Arg(14000);

// The same senders with the scan's memo of known senders: after its first registration a
// sender costs a look-up and a compare of its record, not the search.
void BM_SavePersonKnownSenderRemembered(benchmark::State& state) { SaveKnownSenders(state, true); }
BENCHMARK(BM_SavePersonKnownSenderRemembered)->Arg(1000)->Arg(14000);

// The build of the index over state.range(0) persons whose records lie encoded one after
// the other, as the records read in place offer them: the generator's persons (the cache of
// a point) and persons whose addresses and codes all differ (the file mode's largest index).
void BM_PersonIndexFill(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  struct Encoded : PersonIndex::Records {
    TPerson At(PersonIndex::Position pos) const override {
      return DecodePerson(&bytes[std::size_t{pos} * kPersonSize]);
    }
    const unsigned char* BytesAt(PersonIndex::Position pos, std::size_t) const override {
      return bytes.data() + std::size_t{pos} * kPersonSize;
    }
    std::vector<unsigned char> bytes;
  } records;
  const bench::Population pop =
      state.range(1) ? bench::MakeDistinctPopulation(n, 1) : bench::MakePopulation(n, 1);
  records.bytes.resize(n * kPersonSize);
  for (std::size_t k = 0; k < n; ++k) EncodePerson(pop.persons[k], &records.bytes[k * kPersonSize]);
  for (auto _ : state) {
    PersonIndex index(records);
    index.Reserve(n + n / 8 + 64);
    index.Fill(n);
    benchmark::DoNotOptimize(index.AtAddress(pop.persons[n / 2].Adresse).size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_PersonIndexFill)->Args({14000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond);

// The scan's files on disk: a buffer of about 100 MB and a database of 14000 of its
// 16000 senders.
struct ScanFiles {
  std::string dir, buffer, db_bytes;
  ScanFiles() {
    dir = std::filesystem::temp_directory_path() / ("nachspur-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir + "/AUTOEXEC");
    const bench::Population pop = bench::MakePopulation(16000, 2);
    buffer = dir + "/PUFFER.1";
    std::ofstream(buffer, std::ios::binary) << bench::MakeBuffer(pop, 100u << 20, 3);
    std::ofstream(dir + "/NACHSPUR.CFG", std::ios::binary) << bench::MakeConfig(pop, true, false);
    db_bytes = bench::MakeDatabase(pop, 14000);
  }
  ~ScanFiles() { std::filesystem::remove_all(dir); }
  void ResetDatabase() const {
    std::ofstream(dir + "/NACHSPUR.DAT", std::ios::binary | std::ios::trunc) << db_bytes;
  }
};

const ScanFiles& Files() {
  static const ScanFiles files;
  return files;
}

void BM_ScanBuffer100MB(benchmark::State& state) {
  const ScanFiles& f = Files();
  NullConsole console;
  for (auto _ : state) {
    state.PauseTiming();
    f.ResetDatabase();
    state.ResumeTiming();
    testkit::TestPlatform os({{"NACHSPUR_HOME", f.dir}, {"XP", f.dir}});
    if (RunScanner(" " + f.buffer, os, console) != 0) state.SkipWithError("scan failed");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(f.buffer)));
}
BENCHMARK(BM_ScanBuffer100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GrepSameBuffer(benchmark::State& state) {
  // Not to /dev/null: grep would stop at the first match there.
  const std::string cmd =
      "grep -c -E '^(ABS|MAILER):' " + Files().buffer + " > " + Files().dir + "/grep.count";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("grep failed");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(Files().buffer)));
}
BENCHMARK(BM_GrepSameBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// STAT over state.range(0) persons; state.range(1): 0 RAM, 1 XMS.
void BM_Statistik(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const bool xms = state.range(1) == 1;
  const bench::Population pop = bench::MakePopulation(n, 4);
  MemoryPlatform os;
  MemoryPoint(os, bench::MakeConfig(pop, !xms, xms), bench::MakeDatabase(pop, n));
  os.free_memory = xms ? 4000000 : 100000000;
  os.second_level_kb = 20000;
  NullConsole console;
  for (auto _ : state) {
    if (RunScanner(" STAT", os, console) != 0) state.SkipWithError("STAT failed");
    for (auto it = os.files.begin(); it != os.files.end();) {  // the messages pile up
      it = it->first.starts_with("/xp/AUTOEXEC/") ? os.files.erase(it) : std::next(it);
    }
  }
}
BENCHMARK(BM_Statistik)
    ->ArgsProduct({{3625, 14500}, {0, 1}})
    ->ArgNames({"persons", "xms"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nachspur
