// The figures of free memory: what the system can give the process (MemAvailable of
// /proc/meminfo, a lower cgroup limit), figures given in place of it to simulate a smaller
// machine, and the byte counts they are written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nachspur {

// Figures that stand in for the system's (see PosixPlatform::SimulateMemory); nullopt keeps
// the real one.
struct SimulatedMemory {
  std::optional<std::uint64_t> free_bytes;       // the free memory in bytes
  std::optional<std::uint64_t> second_level_kb;  // the second-level store's free block in KB
};

// Parses a decimal number of bytes (the simulated-memory variables); nullopt when invalid.
std::optional<std::uint64_t> ParseByteCount(const std::string& text);
// The bytes of the "MemAvailable:" line (in kB) of the text of /proc/meminfo; nullopt where
// there is none or its number is no number.
std::optional<std::uint64_t> MemAvailableOf(std::string_view meminfo);

// What the system can give the process now: MemAvailable (1 GB where it is not known), or
// less where the cgroup's limit leaves less room.
std::uint64_t SystemFreeMemory();

}  // namespace nachspur
