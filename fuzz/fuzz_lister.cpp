// The lister's reader: stepping back line by line from any line start, across reloads of
// its buffer, reaches exactly the line starts that reading forwards found.
#include <cstdint>
#include <string>
#include <vector>

#include "dbtool/lister_reader.h"

#include "testkit/memory_platform.h"

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte repeats the rest, so the text spans several 16384-byte loads.
  std::string unit(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (char& c : unit) {
    if (c == 26) c = 'z';  // a Ctrl-Z would end the text for the forward reader only
  }
  std::string text;
  for (int k = 0; k <= data[0] % 64 && !unit.empty(); ++k) text += unit;
  nachspur::MemoryPlatform os;
  os.files["/t"] = text;
  auto f = os.Open("/t", nachspur::OpenMode::kRead);
  nachspur::ListerReader r(*f);
  std::vector<std::int64_t> starts;
  std::string line;
  while (!r.Eof()) {
    starts.push_back(r.TextPos());
    r.ReadLn(line);
    FUZZ_CHECK(line.size() <= 255);
  }
  FUZZ_CHECK(r.TextPos() == static_cast<std::int64_t>(text.size()));
  if (starts.empty()) return 0;
  r.TextSeekPos(starts.back(), 90);
  for (std::size_t i = starts.size() - 1; i > 0; --i) {
    r.ReadPrevLn();
    FUZZ_CHECK(r.TextPos() == starts[i - 1]);
  }
  // Single steps after a seek into the middle, as a scroll by one line does.
  std::size_t mid = starts.size() / 2;
  if (mid > 0) {
    r.TextSeekPos(starts[mid], 50);
    r.ReadPrevLn();
    FUZZ_CHECK(r.TextPos() == starts[mid - 1]);
  }
  return 0;
}
