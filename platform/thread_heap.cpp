#include "platform/thread_heap.h"

#include <cstdlib>
#include <vector>

namespace platform {

void grow_thread_heap(size_t bytes) {
  // Blocks under the smallest size that would be mapped on its own (128 KiB),
  // so that they come from this thread's heap. Given back in the order
  // taken, they join into one free span at the top, whose pages the heap
  // hands back while keeping the span as room.
  constexpr size_t BLOCK = size_t{96} << 10;
  std::vector<void*> blocks;
  blocks.reserve(bytes / BLOCK + 1);
  for (size_t n = 0; n < bytes; n += BLOCK) {
    void* p = std::malloc(BLOCK);
    if (!p) break;
    blocks.push_back(p);
  }
  for (void* p : blocks) std::free(p);
}

}  // namespace platform
