// Room made ahead in the heap of the calling thread, for a thread about to
// allocate megabytes in small blocks (a loader parsing a large file).
//
// The C library grows the heap of a thread other than the main one by just
// the pages each allocation needs: a busy thread makes thousands of small
// steps, each a call into the kernel that changes the process's memory map
// (and so stalls every other thread of the process a moment). Growing it
// once, by about the bytes the thread will allocate, leaves later growth to
// bookkeeping. The room is free again on return and holds no memory until
// it is used.
#pragma once

#include <cstddef>

namespace platform {

void grow_thread_heap(size_t bytes);

}  // namespace platform
