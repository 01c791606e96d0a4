#include "host/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zolmo::host {
namespace {

constexpr std::size_t kMostBeforeAdvice = std::size_t(8) << 20;

std::uintptr_t heap_top() { return reinterpret_cast<std::uintptr_t>(sbrk(0)); }

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether the kernel grants huge pages to a region that asks for them.
bool huge_pages_on_request() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text((std::istreambuf_iterator<char>(setting)), std::istreambuf_iterator<char>());
  return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}

// The VmFlags of the mapping that holds `address`, as /proc/self/smaps lists them.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return "";
}

// The settings hold for the whole process: under ctest each test runs in a process of its
// own, and elsewhere they change nothing the other tests see.
TEST(Heap, LargeBlocksComeFromTheAdvisedHeapAndFreedMemoryReturnsWhenReleased) {
#if defined(ZOLMO_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the sanitizer's allocator stands in for the heap";
#endif
  // The advice covers only the heap mapped ahead of the program's allocations: after other
  // tests of this program have grown the heap, it may not cover the block below.
  if (mallinfo2().arena > kMostBeforeAdvice)
    GTEST_SKIP() << "the heap already holds " << mallinfo2().arena << " bytes; run this test in a process of its own";
  prefer_huge_pages();
  constexpr std::size_t kBlock = std::size_t(64) << 20;
  char* block = static_cast<char*>(std::malloc(kBlock));
  ASSERT_NE(block, nullptr);
  // A block of this size would otherwise have a mapping of its own, far above the heap.
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(block) + kBlock, heap_top());
  std::memset(block, 1, kBlock);
  // Its start may lie in the heap's free top from before, below the advised region.
  const char* middle = block + kBlock / 2;
  if (huge_pages_on_request()) {
    EXPECT_NE(mapping_flags(middle).find(" hg"), std::string::npos) << mapping_flags(middle);
  }
  const std::size_t resident = resident_bytes();
  std::free(block);
  release_free_memory();
  EXPECT_LT(resident_bytes() + kBlock / 2, resident);
}

// The kernel's figure of the memory a new process can take, read from its text; a text
// without one leaves the caller to the physical memory.
TEST(Memory, TheAvailableFigureIsReadFromMeminfo) {
  const std::pair<const char*, std::optional<std::uint64_t>> rows[] = {
      {"MemTotal:       24567812 kB\nMemFree:        13012344 kB\nMemAvailable:   22901236 kB\n",
       std::uint64_t{22901236} * 1024},
      {"MemAvailable: 0 kB\n", 0},
      {"MemTotal:       24567812 kB\nMemFree:        13012344 kB\n", std::nullopt},  // kernels before 3.14
      {"NotMemAvailable: 5 kB\n", std::nullopt},
      {"MemAvailable:   lots\n", std::nullopt},
      {"MemAvailable:   99999999999999999999 kB\n", std::nullopt},
      {"MemAvailable:   18014398509481984 kB\n", std::nullopt},  // bytes past 64 bits
      {"", std::nullopt},
  };
  for (const auto& [text, bytes] : rows) EXPECT_EQ(mem_available_in(text), bytes) << text;
  EXPECT_GT(available_memory_bytes(), 0u);
  EXPECT_LE(available_memory_bytes(), physical_memory_bytes());
}

}  // namespace
}  // namespace zolmo::host
