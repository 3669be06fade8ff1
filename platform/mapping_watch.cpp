// The SIGBUS handler that stands a page of zeros in for a lost page of a watched mapping.
#include "platform/mapping_watch.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace nachspur {

MappedRange g_mapped_ranges[kMappedRanges];

namespace {

std::uintptr_t g_page_size = 4096;
struct sigaction g_bus_before;

void OnBusError(int sig, siginfo_t* info, void* context) {
  // The signal can arrive between a failed call and its caller's look at errno, and mmap may
  // change it.
  const int saved = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappedRange& r : g_mapped_ranges) {
    if (at < r.begin.load() || at >= r.end.load()) continue;
    // MAP_FIXED needs a page's start: with pages of 4096 bytes, 0x5123 is rounded down to 0x5000.
    void* page = reinterpret_cast<void*>(at & ~(g_page_size - 1));
    if (::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      // After the return the interrupted read is made again and finds zeros; this mark is what
      // tells them from the file's own bytes.
      r.lost.store(true);
      errno = saved;
      return;
    }
  }
  if ((g_bus_before.sa_flags & SA_SIGINFO) != 0 && g_bus_before.sa_sigaction != nullptr) {
    g_bus_before.sa_sigaction(sig, info, context);
  } else {
    ::sigaction(sig, &g_bus_before, nullptr);  // the access, made again, meets it
  }
  errno = saved;
}

std::mutex& RangesMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

int WatchMappedRange(void* p, std::uint64_t length) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // The page size is settled before the handler that rounds with it is installed.
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) {
      g_page_size = static_cast<std::uintptr_t>(page);
    }
    struct sigaction sa = {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_bus_before);
  });
  // Keeps two threads from claiming the same entry; the handler takes no lock and reads the
  // entries through their atomics.
  std::lock_guard hold(RangesMutex());
  for (int k = 0; k < kMappedRanges; ++k) {
    MappedRange& r = g_mapped_ranges[k];
    if (r.end.load() != 0) continue;
    // The entry may have been used before, and a page lost then must not count against the new
    // range.
    r.lost.store(false);
    r.end.store(reinterpret_cast<std::uintptr_t>(p) + length);
    r.begin.store(reinterpret_cast<std::uintptr_t>(p));
    return k;
  }
  return -1;
}

void ForgetMappedRange(int k) {
  std::lock_guard hold(RangesMutex());
  g_mapped_ranges[k].begin.store(0);
  g_mapped_ranges[k].end.store(0);
}

}  // namespace nachspur
