// TFile on arbitrary bytes: the lines are the file split at each CR LF, each cut to 255
// characters; every byte is delivered once and eof holds after the last line. ReadLine's
// views give the same lines, and a reading by prefix gives those of them that begin with
// either prefix.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"

#include "scanner/tfile.h"

#include "testkit/memory_platform.h"
#include "testkit/recording_console.h"

#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::string> SplitAtCrLf(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t pos; (pos = data.find("\r\n", start)) != std::string::npos; start = pos + 2) {
    lines.push_back(data.substr(start, std::min<std::size_t>(pos - start, 255)));
  }
  if (start < data.size()) lines.push_back(data.substr(start, 255));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte stretches the input across the 32768-byte block boundary, where the
  // reader's interesting cases live.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && (bytes[0] & 1)) {
    std::string pad(32768 - std::min<std::size_t>(bytes.size(), 32768) / 2, 'x');
    bytes = pad + bytes;
  }
  nachspur::MemoryPlatform os;
  os.files["/b"] = bytes;
  nachspur::RecordingConsole console;
  nachspur::TFile f(os, console);
  FUZZ_CHECK(*f.Reset("/b"));
  std::vector<std::string> lines;
  std::string s;
  while (!f.eof()) {
    if (f.ReadLn(s)) lines.push_back(s);
  }
  FUZZ_CHECK(!f.ReadLn(s));
  f.Close();
  FUZZ_CHECK(lines == SplitAtCrLf(bytes));
  // The views of ReadLine are the same lines under the same eof rule.
  FUZZ_CHECK(*f.Reset("/b"));
  std::vector<std::string> viewed;
  std::string_view v;
  while (!f.eof()) {
    if (f.ReadLine(v)) viewed.emplace_back(v);
  }
  FUZZ_CHECK(!f.ReadLine(v));
  f.Close();
  FUZZ_CHECK(viewed == lines);
  const std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"ABS:", "MAILER:"}, {"A", "M"}, {"\r", "\n"}, {"MAILER: ", "ABS:\r\nAB"}};
  for (const auto& [a, b] : kPrefixes) {
    std::vector<std::string> wanted, got;
    for (const std::string& l : lines) {
      if (l.starts_with(a) || l.starts_with(b)) wanted.push_back(l);
    }
    FUZZ_CHECK(*f.Reset("/b"));
    while (!f.eof()) {
      if (f.ReadLineStartingWith(v, a, b)) got.emplace_back(v);
    }
    FUZZ_CHECK(!f.ReadLineStartingWith(v, a, b));
    f.Close();
    FUZZ_CHECK(got == wanted);
  }
  return 0;
}
