// The system's free memory, read from /proc/meminfo and the cgroup's files.
#include "platform/memory_figures.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>

#include "base/run_error.h"

#include "platform/posix_file.h"

namespace nachspur {
namespace {

// The first bytes (up to 8 KB) of a small file of the system's, or nothing where it cannot be
// read. Read with plain calls: the run needs nothing else of the stream library, whose set-up
// the first stream of a run pays for.
std::optional<std::string> ReadSystemFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  PosixFile f(fd, path);
  std::string text(8192, '\0');
  try {
    text.resize(f.Read(text.data(), text.size()));
  } catch (const RunError&) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::uint64_t> MemAvailable() {
  const std::optional<std::string> meminfo = ReadSystemFile("/proc/meminfo");
  return meminfo ? MemAvailableOf(*meminfo) : std::nullopt;
}

// The lowest cgroup limit minus what the group uses, where a limit is set.
std::optional<std::uint64_t> CgroupRoom() {
  auto read_num = [](const char* file) -> std::optional<std::uint64_t> {
    const std::optional<std::string> text = ReadSystemFile(file);
    if (!text) return std::nullopt;
    const std::size_t end = text->find_first_of(" \t\n");
    const std::string s = text->substr(0, end);
    if (s.empty() || s == "max") return std::nullopt;
    return ParseByteCount(s);
  };
  auto limit = read_num("/sys/fs/cgroup/memory.max");
  if (!limit) return std::nullopt;
  auto used = read_num("/sys/fs/cgroup/memory.current").value_or(0);
  return *limit > used ? *limit - used : 0;
}

}  // namespace

std::optional<std::uint64_t> ParseByteCount(const std::string& text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (kMax - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::optional<std::uint64_t> MemAvailableOf(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  for (std::size_t at = 0; at < meminfo.size();) {
    const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    const std::string digits(line.substr(0, line.find_first_not_of("0123456789")));
    const std::optional<std::uint64_t> kb = ParseByteCount(digits);
    if (!kb || *kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

std::uint64_t SystemFreeMemory() {
  std::uint64_t room = MemAvailable().value_or(std::uint64_t{1} << 30);
  if (auto limit = CgroupRoom()) room = std::min(room, *limit);
  return room;
}

}  // namespace nachspur
