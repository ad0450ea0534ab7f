// Sorting by names' text: by each name's kept prefixes, read once per name,
// and by the texts only where those agree.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "framework/name.h"

namespace fw {

namespace name_sort {

using Prefix = unsigned __int128;

// The two kept prefixes of `name` as one number, in the order of the texts.
inline Prefix prefix_of(Name name) { return Prefix{name.prefix()} << 64 | name.second_prefix(); }

// Merges the runs [a, a + n) and [a + n, a + 2n) of distinct numbers into
// `out` from both ends at once: two chains of choices, each without a
// branch, that the processor runs side by side, and neither of which can
// pass the other's end while the runs are the same length.
inline void merge_pair(const uint64_t* a, size_t n, uint64_t* out) {
  const uint64_t *l = a, *r = a + n, *le = a + n - 1, *re = a + 2 * n - 1;
  uint64_t *front = out, *back = out + 2 * n - 1;
  for (size_t k = 0; k < n; ++k) {
    bool right = *r < *l;
    *front++ = right ? *r : *l;
    r += right;
    l += !right;
    bool left = *le > *re;
    *back-- = left ? *le : *re;
    le -= left;
    re -= !left;
  }
}

// Merges [a, a + mid) and [a + mid, a + n) into `out`, for runs of unequal
// lengths (the last of a pass).
inline void merge_tail(const uint64_t* a, size_t mid, size_t n, uint64_t* out) {
  size_t i = 0, j = mid, k = 0;
  while (i < mid && j < n) {
    bool right = a[j] < a[i];
    out[k++] = right ? a[j] : a[i];
    j += right;
    i += !right;
  }
  while (i < mid) out[k++] = a[i++];
  while (j < n) out[k++] = a[j++];
}

// Sorts `a` (n distinct numbers) by merges that choose without branching: a
// map read in no order has a few dozen keys, whose comparisons a branching
// sort mostly mispredicts. `spare` holds n numbers.
inline void merge_sort(uint64_t* a, uint64_t* spare, size_t n) {
  uint64_t* from = a;
  for (size_t width = 1; width < n; width *= 2) {
    uint64_t* to = from == a ? spare : a;
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      if (lo + 2 * width <= n) {
        merge_pair(from + lo, width, to + lo);
      } else {
        merge_tail(from + lo, std::min(width, n - lo), n - lo, to + lo);
      }
    }
    from = to;
  }
  if (from != a) std::memcpy(a, from, n * sizeof *a);
}

}  // namespace name_sort

// Whether `items` are in strictly increasing order of the texts of
// `name_of(item)`, so each name once: each name's kept prefixes are read
// once, and texts only where neighbours' prefixes agree. The maps of a file
// that this app wrote pass it; a map read in any other order fails at once.
template <class T, class F>
bool ascending_by_name(std::span<const T> items, F name_of) {
  if (items.empty()) return true;
  name_sort::Prefix last = name_sort::prefix_of(name_of(items[0]));
  for (size_t i = 1; i < items.size(); ++i) {
    name_sort::Prefix next = name_sort::prefix_of(name_of(items[i]));
    if (next < last) return false;
    if (next == last && !(std::string_view(name_of(items[i - 1])) < std::string_view(name_of(items[i])))) return false;
    last = next;
  }
  return true;
}

// Sorts `items` by the text of `name_of(item)` (a Name). Each name's kept
// prefixes, read once, become one 64-bit number: the bits after those that
// all the batch's names share, with the item's index in the lowest bits.
// Those numbers are sorted; runs that agree on all but the index (names
// that differ only further on) are then sorted by prefixes and texts.
template <class T, class F>
void sort_by_name(std::span<T> items, F name_of) {
  using name_sort::Prefix;
  size_t n = items.size();
  if (n < 2) return;
  thread_local std::vector<Prefix> prefixes;
  thread_local std::vector<uint64_t> order;
  thread_local std::vector<T> moved;
  prefixes.clear();
  Prefix differ = 0;
  for (size_t i = 0; i < n; ++i) {
    prefixes.push_back(name_sort::prefix_of(name_of(items[i])));
    differ |= prefixes[i] ^ prefixes[0];
  }
  auto high = static_cast<uint64_t>(differ >> 64);
  int shared = high ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<uint64_t>(differ) | 1);
  int index_bits = std::bit_width(n - 1);
  uint64_t index_mask = (uint64_t{1} << index_bits) - 1;
  order.resize(2 * n);
  for (size_t i = 0; i < n; ++i) order[i] = (static_cast<uint64_t>((prefixes[i] << shared) >> 64) & ~index_mask) | i;
  name_sort::merge_sort(order.data(), order.data() + n, n);
  auto by_text = [&](uint64_t a, uint64_t b) {
    Prefix x = prefixes[a & index_mask], y = prefixes[b & index_mask];
    if (x != y) return x < y;
    return std::string_view(name_of(items[a & index_mask])) < std::string_view(name_of(items[b & index_mask]));
  };
  for (size_t run = 0, end; run < n; run = end) {
    for (end = run + 1; end < n && (order[end] & ~index_mask) == (order[run] & ~index_mask);) ++end;
    if (end - run > 1) std::sort(order.begin() + run, order.begin() + end, by_text);
  }
  moved.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  for (size_t i = 0; i < n; ++i) items[i] = std::move(moved[order[i] & index_mask]);
  moved.clear();
}

}  // namespace fw
