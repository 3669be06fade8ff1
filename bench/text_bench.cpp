// Speed of the wildcard matcher and the line preparation on MAILER lines, of the sender parse
// and of the line reader on a large buffer.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/byte_classes.h"
#include "base/console.h"
#include "base/text.h"
#include "base/wildcard.h"

#include "persondata/address.h"

#include "platform/platform_wrapper.h"
#include "platform/posix_platform.h"

#include "scanner/sender_memo.h"
#include "scanner/tfile.h"

#include "testkit/recording_console.h"

namespace nachspur {
namespace {

// The scanner's mail-program patterns, tried in order until one matches.
const char* const kMailerPatterns[] = {
    "XP * R/*",          "GED? *.*.* *ML*", "TERMAIL ?/PRO *", "FIPS/32 V*.*[*]",
    "SQED/32 *.*/R*",    "O/T+ *.* *",      "MM V*.* #*",
};

int FirstMatch(const std::string& line) {
  int i = 0;
  for (const char* p : kMailerPatterns) {
    if (WildString(p, line)) return i;
    ++i;
  }
  return -1;
}

void BM_WildStringMailerLine(benchmark::State& state) {
  const std::string lines[] = {"XP 3.20 R/AB12-34", "FIPS/32 V1.0[12345]", "MM V1.0 #1234",
                               "SOME OTHER MAILER 1.0"};
  for (auto _ : state) {
    for (const std::string& line : lines) benchmark::DoNotOptimize(FirstMatch(line));
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_WildStringMailerLine);

// A 255-character run of dots and blanks that matches every star of the pattern in many ways.
void BM_WildStringCrafted(benchmark::State& state) {
  std::string run = "GED? ";
  while (run.size() < 255) run += run.size() % 2 ? "." : " ";
  for (auto _ : state) benchmark::DoNotOptimize(WildString("GED? *.*.* *ML*", run));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WildStringCrafted);

void BM_WildStringCraftedAllPatterns(benchmark::State& state) {
  std::string run = "GED? ";
  while (run.size() < 255) run += run.size() % 2 ? "." : " ";
  for (auto _ : state) benchmark::DoNotOptimize(FirstMatch(run));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WildStringCraftedAllPatterns);

// The same run, by the pattern split at its stars beforehand.
void BM_WildPatternCrafted(benchmark::State& state) {
  std::string run = "GED? ";
  while (run.size() < 255) run += run.size() % 2 ? "." : " ";
  const WildPattern pattern("GED? *.*.* *ML*");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.Matches(run));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WildPatternCrafted);

// Long MAILER lines as the adversarial buffer of make bench has them, stripped, collapsed
// and upper-cased: in one pass (kPlain false) or by TrimView, then UpperInto.
template <bool kPlain>
void BM_TrimUpper(benchmark::State& state) {
  std::vector<std::string> lines;
  std::string line = "GED1 1.1.1";
  while (line.size() < 240) line += " m1.1.1";
  lines.push_back(line + "  171261");
  line = "termail ?/pro";
  lines.push_back(line + std::string(230, ' ') + "816371");
  line = "fips/32 v.";
  while (line.size() < 248) line += "[.";
  lines.push_back(line + " 518865");
  std::string out(512, '\0'), scratch;
  for (auto _ : state) {
    for (const std::string& l : lines) {
      if constexpr (kPlain) {
        const std::string_view trimmed = TrimView(l, scratch);
        UpperInto(trimmed, out.data());
        benchmark::DoNotOptimize(trimmed.size());
      } else {
        benchmark::DoNotOptimize(TrimUpperInto(l, out.data()));
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
void BM_TrimUpperOnePass(benchmark::State& state) { BM_TrimUpper<false>(state); }
void BM_TrimUpperPlain(benchmark::State& state) { BM_TrimUpper<true>(state); }
BENCHMARK(BM_TrimUpperOnePass);
BENCHMARK(BM_TrimUpperPlain);

// Senders of "ABS:" lines as nearly every buffer has them, read by ParseSender and by its
// plain twin.
template <bool kPlain>
void BM_ParseSender(benchmark::State& state) {
  const std::string_view texts[] = {" PETER KR\x9aGER 30@2:209/442.97", " Gabi Zimmermann@2:945/83.9",
                                    " KARL KLEIN 1411@2:859/590.19", " Hans Meier @2:240/5.1"};
  TPerson p;
  for (auto _ : state) {
    for (std::string_view t : texts) {
      benchmark::DoNotOptimize(kPlain ? ParseSenderPlain(t, p) : ParseSender(t, p));
      benchmark::DoNotOptimize(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(texts)));
}
void BM_ParseSenderOnePass(benchmark::State& state) { BM_ParseSender<false>(state); }
void BM_ParseSenderPlain(benchmark::State& state) { BM_ParseSender<true>(state); }
BENCHMARK(BM_ParseSenderOnePass);
BENCHMARK(BM_ParseSenderPlain);

// The same senders coming back, as a buffer's do, read through the memo of their texts.
void BM_SenderMemo(benchmark::State& state) {
  const std::string_view texts[] = {" PETER KR\x9aGER 30@2:209/442.97",
                                    " Gabi Zimmermann@2:945/83.9",
                                    " KARL KLEIN 1411@2:859/590.19", " Hans Meier @2:240/5.1"};
  SenderMemo memo;
  TPerson p;
  for (auto _ : state) {
    for (std::string_view t : texts) {
      benchmark::DoNotOptimize(memo.Parse(t, p));
      benchmark::DoNotOptimize(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(texts)));
}
BENCHMARK(BM_SenderMemo);

// A buffer of message-like lines: headers, body lines, now and then an overlong one.
std::string MakeBuffer(std::size_t size) {
  std::mt19937 rng(1);
  std::string data;
  while (data.size() < size) {
    switch (rng() % 10) {
      case 0: data += "ABS: Hans Meier@2:240/5." + std::to_string(rng() % 100); break;
      case 1: data += "MAILER: FIPS/32 V1.0[" + std::to_string(rng() % 100000) + "]"; break;
      case 2: data.append(300, 'L'); break;
      default: data.append(20 + rng() % 60, static_cast<char>('a' + rng() % 26)); break;
    }
    data += "\r\n";
  }
  return data;
}

// The files of the real platform, read as a pipe is: a block a call, nothing read ahead.
class BlockByBlockPlatform : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::unique_ptr<File> TryOpenRead(const std::string& path) override {
    class NoDisk : public FileWrapper {
     public:
      using FileWrapper::FileWrapper;
      bool IsRegular() override { return false; }
    };
    return std::make_unique<NoDisk>(PlatformWrapper::TryOpenRead(path));
  }
};

// Reads a buffer of state.range(0) MB line by line: as copies (ReadLn), as views
// (ReadLine), or only the "ABS:" and "MAILER:" lines, the scanner's way
// (ReadLineStartingWith), against the plain twin of that: every line read and tested; and
// that way a block a read call (kByPrefixBlockByBlock), the twin of the reading ahead.
enum class Lines { kCopies, kViews, kByPrefix, kByPrefixPlain, kByPrefixBlockByBlock };
template <Lines kMode>
void BM_TFile(benchmark::State& state) {
  char dir[] = "/tmp/nachspur_bench_XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string path = std::string(dir) + "/PUFFER.1";
  const std::string data = MakeBuffer(static_cast<std::size_t>(state.range(0)) << 20);
  std::ofstream(path, std::ios::binary) << data;
  PosixPlatform real;
  BlockByBlockPlatform block_by_block(real);
  Platform& os = kMode == Lines::kByPrefixBlockByBlock ? static_cast<Platform&>(block_by_block)
                                                       : static_cast<Platform&>(real);
  RecordingConsole console;
  std::string line;
  std::string_view view;
  for (auto _ : state) {
    TFile f(os, console);
    f.Reset(path);
    std::size_t bytes = 0;
    if constexpr (kMode == Lines::kByPrefix || kMode == Lines::kByPrefixBlockByBlock) {
      while (!f.eof() && f.ReadLineStartingWith(view, "ABS:", "MAILER:")) bytes += view.size();
    } else if constexpr (kMode == Lines::kByPrefixPlain) {
      while (!f.eof() && f.ReadLine(view)) {
        if (view.starts_with("ABS:") || view.starts_with("MAILER:")) bytes += view.size();
      }
    } else if constexpr (kMode == Lines::kViews) {
      while (!f.eof() && f.ReadLine(view)) bytes += view.size();
    } else {
      while (!f.eof() && f.ReadLn(line)) bytes += line.size();
    }
    benchmark::DoNotOptimize(bytes);
    f.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  ::unlink(path.c_str());
  ::rmdir(dir);
}
void BM_TFileReadLn(benchmark::State& state) { BM_TFile<Lines::kCopies>(state); }
void BM_TFileReadLine(benchmark::State& state) { BM_TFile<Lines::kViews>(state); }
void BM_TFileByPrefix(benchmark::State& state) { BM_TFile<Lines::kByPrefix>(state); }
void BM_TFileByPrefixPlain(benchmark::State& state) { BM_TFile<Lines::kByPrefixPlain>(state); }
BENCHMARK(BM_TFileReadLn)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TFileReadLine)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TFileByPrefix)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TFileByPrefixPlain)->Arg(32)->Unit(benchmark::kMillisecond);
void BM_TFileByPrefixBlockByBlock(benchmark::State& state) {
  BM_TFile<Lines::kByPrefixBlockByBlock>(state);
}
BENCHMARK(BM_TFileByPrefixBlockByBlock)->Arg(32)->Unit(benchmark::kMillisecond);

// The line marks of a 32768-byte block of message lines with the heads of "ABS:" and
// "MAILER:", by the fastest marker and by the plain one.
template <bool kPlain>
void BM_MarkLines(benchmark::State& state) {
  std::string data = MakeBuffer(kBlockSize + 2 * kMarkSlack);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + kMarkSlack;
  const LineMarker mark = kPlain ? MarkLines : FastestLineMarker();
  const LineHeads heads{'A', 'M'};
  std::vector<std::uint64_t> ends(kBlockSize / 64), hd(kBlockSize / 64);
  for (auto _ : state) {
    mark(p, kBlockSize, &heads, {ends.data(), hd.data()});
    benchmark::DoNotOptimize(ends.data());
    benchmark::DoNotOptimize(hd.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlockSize));
}
void BM_MarkLinesFastest(benchmark::State& state) { BM_MarkLines<false>(state); }
void BM_MarkLinesPlain(benchmark::State& state) { BM_MarkLines<true>(state); }
BENCHMARK(BM_MarkLinesFastest);
BENCHMARK(BM_MarkLinesPlain);

}  // namespace
}  // namespace nachspur
