// Sorting by names' text: by each name's kept prefixes, read once per name,
// and by the texts only where those agree.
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

// Sorts `items` by the text of `name_of(item)` (a Name).
template <class T, class F>
void sort_by_name(std::span<T> items, F name_of) {
  struct Key {
    uint64_t first, second;
    Name name;
    uint32_t at;
  };
  thread_local std::vector<Key> keys;
  thread_local std::vector<T> moved;
  keys.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    Name name = name_of(items[i]);
    keys.push_back({name.prefix(), name.second_prefix(), name, static_cast<uint32_t>(i)});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return std::string_view(a.name) < std::string_view(b.name);
  });
  moved.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  for (size_t i = 0; i < keys.size(); ++i) items[i] = std::move(moved[keys[i].at]);
  moved.clear();
}

}  // namespace fw
