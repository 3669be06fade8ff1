// Pages of a mapping that cannot be read.
//
// A read of a mapped page that its file no longer holds (another program shortened the file)
// or that the disk cannot give raises SIGBUS. For the ranges watched here the handler puts a
// page of zeros in its place and marks the range, so that the read goes on and its reader,
// who asks MappedPagesLost after reading, ends with a read error instead of a bare signal.
// A SIGBUS anywhere else gets the action that was in place before.
#pragma once

#include <atomic>
#include <cstdint>

namespace nachspur {

// One watched range of address space [begin, end), and whether a page of it was lost.
struct MappedRange {
  std::atomic<std::uintptr_t> begin{0}, end{0};
  std::atomic<bool> lost{false};
};
inline constexpr int kMappedRanges = 16;
// The ranges the SIGBUS handler looks through; an entry with end 0 is free.
extern MappedRange g_mapped_ranges[kMappedRanges];

// Watches [p, p + length), installing the handler at the first call; the entry's number, or
// -1 when every entry is taken.
int WatchMappedRange(void* p, std::uint64_t length);
// Frees entry `k` (before the range is unmapped).
void ForgetMappedRange(int k);

// True once a read of entry `k` met a lost page. Called after reading the range: the fence
// keeps the compiler from asking before the read. Inline, as the reads in place ask after
// every record.
inline bool MappedPagesLost(int k) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return g_mapped_ranges[k].lost.load(std::memory_order_relaxed);
}

}  // namespace nachspur
