#include "host/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace zolmo::host {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
constexpr std::size_t kMostAhead = std::size_t(1) << 30;
constexpr int kDefaultTopPad = 128 * 1024;  // glibc's own

// The heap to map ahead: an eighth of the machine's memory, at most kMostAhead; 0 where
// that is too little to hold a huge page or two.
std::size_t heap_ahead() {
  const std::size_t ahead = std::min(static_cast<std::size_t>(physical_memory_bytes() / 8), kMostAhead);
  return ahead >= 4 * kHugePage ? ahead : 0;
}

}  // namespace

void prefer_huge_pages() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  const std::size_t ahead = heap_ahead();
  if (ahead == 0) return;
  // Large blocks too come from the heap (a freed one is reused there instead of being
  // unmapped and faulted in anew), and its top is not trimmed: the advice holds for the
  // heap as mapped now, not for what a later extension maps.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(ahead));
  // One extension maps the region: a block larger than the heap's free top, with the
  // padding of every extension set to the region's size for the time of it.
  mallopt(M_TOP_PAD, static_cast<int>(ahead));
  const std::uintptr_t heap_end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::size_t size = mallinfo2().keepcost + kHugePage;
  void* block = std::malloc(size);
  const std::uintptr_t extended_end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
  // Only where the heap grew to hold the block, which then runs from the heap's old free
  // top into the extension (another allocator, or a heap that could not grow, leaves the
  // advice out).
  if (block && extended_end > heap_end && at <= heap_end && at + size > heap_end) {
    const std::uintptr_t from = (at + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = extended_end & ~(kHugePage - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  std::free(block);
  mallopt(M_TOP_PAD, kDefaultTopPad);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__) && !defined(ZOLMO_ADDRESS_SANITIZER)
  malloc_trim(0);
#endif
}

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
}

std::uint64_t available_memory_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  const std::string text((std::istreambuf_iterator<char>(meminfo)), std::istreambuf_iterator<char>());
  return mem_available_in(text).value_or(physical_memory_bytes());
}

std::optional<std::uint64_t> mem_available_in(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  std::size_t at = meminfo.starts_with(kKey) ? 0 : meminfo.find("\n" + std::string(kKey));
  if (at == std::string_view::npos) return std::nullopt;
  at = meminfo.find_first_not_of(' ', meminfo.find(':', at) + 1);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t kilobytes = 0;
  const auto [end, fault] = std::from_chars(meminfo.data() + at, meminfo.data() + meminfo.size(), kilobytes);
  // The kernel gives the figure in kibibytes, whatever the unit's letters say.
  if (fault != std::errc() || !std::string_view(end, meminfo.data() + meminfo.size()).starts_with(" kB") ||
      kilobytes > UINT64_MAX / 1024)
    return std::nullopt;
  return kilobytes * 1024;
}

}  // namespace zolmo::host
