// Room made ahead in the heap of the calling thread, for a thread about to
// allocate megabytes in small blocks (a loader parsing a large file).
//
// The C library grows the heap of a thread other than the main one by just
// the pages each allocation needs: a busy thread makes thousands of small
// steps, each a call into the kernel that changes the process's memory map
// (and so stalls every other thread of the process a moment), and then takes
// a page fault on each new page (on a virtual machine, the largest single
// cost of loading a year of usage). The room is made in one step and its
// pages are made present in one call per block; it is then free for the
// thread's allocations. While the room lives, the C library does not hand
// the unused part back to the system; `trim_heaps` does, once the work is done.
#pragma once

#include <cstddef>

namespace platform {

class HeapRoom {
 public:
  // About `bytes` of room; less when memory runs short.
  explicit HeapRoom(size_t bytes);
  ~HeapRoom();
  HeapRoom(const HeapRoom&) = delete;
  HeapRoom& operator=(const HeapRoom&) = delete;

 private:
  // The room's last block, taken until the end so that the free room before
  // it is not at the top of the heap, which the C library trims at once.
  void* held_ = nullptr;
};

// Gives the pages of free memory in every thread's heap back to the system:
// after work done with rooms, what of them went unused (about a millisecond
// for a heap of tens of megabytes).
void trim_heaps();

}  // namespace platform
