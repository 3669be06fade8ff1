// The lister on text files of 1 MB and 100 MB: the end key from the first window, and 1000
// single lines up from the last window. peak_rss_kb is the process's peak resident memory
// after the runs; it stays where it is from the small file to the large one.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/posix_platform.h"

#include "dbtool/lister.h"

namespace nachspur {
namespace {

class NullScreen : public Screen {
 public:
  void Begin() override {}
  void End() override {}
  int Rows() override { return 25; }
  int Cols() override { return 80; }
  void Clear(ScreenColour) override {}
  void ClearRow(int, ScreenColour) override {}
  void Put(int, int, std::string_view, ScreenColour) override {}
  void Beep() override {}
  void Refresh() override {}
  int ReadKey() override { return keys::Esc; }
};

// Text files of 1 and 100 MB, both made before the first run, so that the peak memory of the
// runs is the lister's: lines of 0 to 150 characters, now and then one of 400, each ended by
// CR LF.
class TextFiles {
 public:
  TextFiles() {
    std::filesystem::create_directories(dir_);
    for (int mb : {1, 100}) Make(mb);
  }
  ~TextFiles() { std::filesystem::remove_all(dir_); }
  const std::string& Get(int mb) { return paths_.at(mb); }

 private:
  void Make(int mb) {
    const std::string path = (dir_ / (std::to_string(mb) + "mb.txt")).string();
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(4711);
    std::string chunk;
    const std::uint64_t size = static_cast<std::uint64_t>(mb) << 20;
    for (std::uint64_t written = 0, n = 1; written < size; ++n) {
      chunk += "Zeile " + std::to_string(n) + " ";
      chunk.append(rng() % 50 == 0 ? 400 : rng() % 150, static_cast<char>('a' + n % 26));
      chunk += "\r\n";
      if (chunk.size() > (1 << 16)) {
        written += chunk.size();
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk;
    paths_[mb] = path;
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("nachspur-lister-bench-" + std::to_string(std::random_device()()));
  std::map<int, std::string> paths_;
};

TextFiles& Files() {
  static TextFiles files;
  return files;
}

// One open lister state showing the first window of the file.
struct Session {
  explicit Session(PosixPlatform& os, const std::string& path)
      : file(os.TryOpenRead(path)), Txt(*file) {
    SetGeometry(v, 25, 80);
    v.text_size = GetTextSize(Txt);
    ReadandWrite(v, Txt, screen, ListerMove{0, 0, true});
  }
  void Press(int key) { ReadandWrite(v, Txt, screen, HandleKey(v, key)); }

  std::unique_ptr<File> file;
  ListerReader Txt;
  ListerView v;
  NullScreen screen;
};

void ReportMemory(benchmark::State& state) {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}

void BM_ListerEnd(benchmark::State& state) {
  const std::string& path = Files().Get(static_cast<int>(state.range(0)));
  PosixPlatform os;
  for (auto _ : state) {
    state.PauseTiming();
    Session s(os, path);
    state.ResumeTiming();
    s.Press(keys::Ende);
    if (s.v.starts[s.v.line_count + 1] != s.v.text_size) state.SkipWithError("not at the end");
  }
  ReportMemory(state);
}
BENCHMARK(BM_ListerEnd)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_Lister1000LinesUpFromTheEnd(benchmark::State& state) {
  const std::string& path = Files().Get(static_cast<int>(state.range(0)));
  PosixPlatform os;
  std::uint64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session s(os, path);
    s.Press(keys::Ende);
    const std::uint64_t reads_before = s.Txt.reads();
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) s.Press(keys::PfeilHoch);
    reads += s.Txt.reads() - reads_before;
    if (s.v.starts[1] == 0) state.SkipWithError("reached the start");
  }
  state.counters["block_reads"] =
      benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
  ReportMemory(state);
}
BENCHMARK(BM_Lister1000LinesUpFromTheEnd)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nachspur
