// Giving memory the block list has done with back to the system while the
// block that holds it lives on.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace PurlowFilter {

// Drops the whole pages in [from, to): their bytes are never read again.
// Only whole pages go, so the allocator's own words just before a block's
// first byte, and whatever shares a page with either end, stay. Gives where
// the pages not given back start (`from`, when no whole page lay between).
inline const char* release_pages(const char* from, const char* to) {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto first = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
  auto end = reinterpret_cast<uintptr_t>(to) / page * page;
  if (end <= first) return from;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  return reinterpret_cast<const char*>(end);
}

}  // namespace PurlowFilter
