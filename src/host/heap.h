// The process heap of a program that builds one large model at a time: huge pages behind
// it, and its free memory handed back to the system once the build is over.
#pragma once

// Whether the build runs under AddressSanitizer, whose allocator then stands in for the heap
// (GCC names it by a macro, clang 14 by a feature).
#if defined(__SANITIZE_ADDRESS__)
#define ZOLMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLMO_ADDRESS_SANITIZER 1
#endif
#endif

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolmo::host {

// Maps the heap ahead (up to 1 GiB, an eighth of the machine's memory at most) with the
// kernel's transparent huge pages asked for, and serves every allocation from the heap. A
// large model's build fills hundreds of megabytes of small linked objects once: with
// 4 KiB pages each page costs a fault and nearly every step through the tables a TLB
// miss, which on a virtual machine made up half the build's time. Where the kernel grants
// no huge pages nothing changes but the allocator's settings. Call once, before the
// program allocates much; memory freed stays with the process until
// release_free_memory().
void prefer_huge_pages();

// Returns the heap's free pages to the system (malloc_trim): for a process that keeps
// running, a solver child say, once a large build has been freed. Safe from several threads
// at once; nothing under AddressSanitizer, where the C library's heap is never set up (and
// two threads setting it up at once through malloc_trim crash).
void release_free_memory();

// The machine's physical memory in bytes; 0 where the system does not say.
std::uint64_t physical_memory_bytes();

// The memory a new process can take without pushing others out: the kernel's estimate
// (MemAvailable of /proc/meminfo), the physical memory where there is none; 0 where neither
// is known.
std::uint64_t available_memory_bytes();

// MemAvailable of a /proc/meminfo text, in bytes; nullopt where the text gives none.
std::optional<std::uint64_t> mem_available_in(std::string_view meminfo);

}  // namespace zolmo::host
