#include "platform/thread_heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// Makes the whole pages of [p, p + n) present, writable, in one call. Where
// the kernel cannot (before Linux 5.14), the pages come on first use instead.
void populate(void* p, size_t n) {
  constexpr uintptr_t PAGE = 4096;
  auto a = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (a + PAGE - 1) & ~(PAGE - 1), end = (a + n) & ~(PAGE - 1);
  if (first < end) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace

HeapRoom::HeapRoom(size_t bytes) {
  // Blocks under the smallest size that would be mapped on its own (128 KiB),
  // so that they come from this thread's heap. Given back in the order
  // taken, they join into one free span.
  constexpr size_t BLOCK = size_t{96} << 10;
  std::vector<void*> blocks;
  blocks.reserve(bytes / BLOCK + 1);
  for (size_t n = 0; n < bytes; n += BLOCK) {
    void* p = std::malloc(BLOCK);
    if (!p) break;
    populate(p, BLOCK);
    blocks.push_back(p);
  }
  if (blocks.empty()) return;
  held_ = blocks.back();
  blocks.pop_back();
  for (void* p : blocks) std::free(p);
}

HeapRoom::~HeapRoom() { std::free(held_); }

void trim_heaps() { ::malloc_trim(0); }

}  // namespace platform
