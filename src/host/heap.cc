#include "host/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace zolmo::host {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
constexpr std::size_t kMostAhead = std::size_t(1) << 30;
constexpr int kDefaultTopPad = 128 * 1024;  // glibc's own

// The heap to map ahead: an eighth of the machine's memory, at most kMostAhead; 0 where
// that is too little to hold a huge page or two.
std::size_t heap_ahead() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  const std::size_t eighth = static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(page_size);
  const std::size_t ahead = std::min(eighth, kMostAhead);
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

}  // namespace zolmo::host
