// Sorting by names' text. A comparison of two names reads both texts through
// the name table; a map being loaded is sorted by a number made of each
// name's first bytes instead, read once per name, and the texts are compared
// only where those agree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "framework/name.h"

namespace fw {

// The first 8 bytes of `text` as a big-endian number, zeros past its end:
// where two prefixes differ, the texts are in their order.
inline uint64_t text_prefix(std::string_view text) {
  unsigned char bytes[8] = {};
  if (!text.empty()) std::memcpy(bytes, text.data(), std::min<size_t>(text.size(), 8));
  uint64_t n = 0;
  for (unsigned char b : bytes) n = n << 8 | b;
  return n;
}

// Sorts `items` by the text of `name_of(item)` (a Name).
template <class T, class F>
void sort_by_name(std::span<T> items, F name_of) {
  struct Key {
    uint64_t prefix;
    Name name;
    uint32_t at;
  };
  thread_local std::vector<Key> keys;
  thread_local std::vector<T> moved;
  keys.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    Name name = name_of(items[i]);
    keys.push_back({text_prefix(name), name, static_cast<uint32_t>(i)});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.name < b.name;
  });
  moved.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  for (size_t i = 0; i < keys.size(); ++i) items[i] = std::move(moved[keys[i].at]);
  moved.clear();
}

}  // namespace fw
