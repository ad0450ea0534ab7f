// Small sorted maps and sets kept in one vector: one allocation per map, keys
// in byte order, lookups by binary search. Made for the many small per-day
// maps of the usage log (tens of entries each, millions in a year), where a
// node per entry would cost more than the data.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/name_sort.h"

namespace fw {

// Orders keys byte by byte; text keys compare through string_view so a
// lookup by a view allocates nothing, and two names by their own order, which
// mostly reads no text.
struct KeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if constexpr (std::is_same_v<A, Name> && std::is_same_v<B, Name>) {
      return a < b;
    } else if constexpr (std::is_convertible_v<const A&, std::string_view> && std::is_convertible_v<const B&, std::string_view>) {
      return std::string_view(a) < std::string_view(b);
    } else {
      return a < b;
    }
  }
};

template <class K, class V>
class FlatMap {
 public:
  using value_type = std::pair<K, V>;
  using Items = std::vector<value_type>;
  using iterator = typename Items::iterator;
  using const_iterator = typename Items::const_iterator;

  FlatMap() = default;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }

  template <class Q>
  const_iterator find(const Q& key) const {
    auto it = lower(key);
    return it != items_.end() && !KeyLess{}(key, it->first) ? it : items_.end();
  }
  template <class Q>
  iterator find(const Q& key) {
    auto it = lower(key);
    return it != items_.end() && !KeyLess{}(key, it->first) ? it : items_.end();
  }
  template <class Q>
  bool contains(const Q& key) const {
    return find(key) != end();
  }
  // The value of `key`, or null.
  template <class Q>
  const V* get(const Q& key) const {
    auto it = find(key);
    return it == end() ? nullptr : &it->second;
  }
  // The value of `key`, inserted with its default when missing.
  template <class Q>
  V& operator[](const Q& key) {
    auto it = lower(key);
    if (it == items_.end() || KeyLess{}(key, it->first)) it = items_.emplace(it, K(key), V{});
    return it->second;
  }
  template <class Q>
  bool erase(const Q& key) {
    auto it = find(key);
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }

  // Replaces the entries with `items` in any order, holding no spare room.
  // False when two share a key (the map is then left empty).
  bool adopt(Items&& items) {
    if (!std::is_sorted(items.begin(), items.end(), by_key)) {
      if constexpr (std::is_same_v<K, Name>) {
        sort_by_name(std::span(items), [](const value_type& e) { return e.first; });
      } else {
        std::sort(items.begin(), items.end(), by_key);
      }
    }
    auto same = [](const value_type& a, const value_type& b) { return !KeyLess{}(a.first, b.first); };
    if (std::adjacent_find(items.begin(), items.end(), same) != items.end()) {
      items_.clear();
      return false;
    }
    items.shrink_to_fit();
    items_ = std::move(items);
    return true;
  }

  bool operator==(const FlatMap&) const = default;

 private:
  static bool by_key(const value_type& a, const value_type& b) { return KeyLess{}(a.first, b.first); }
  template <class Q>
  static bool key_below(const value_type& e, const Q& k) {
    return KeyLess{}(e.first, k);
  }
  template <class Q>
  iterator lower(const Q& key) {
    return std::lower_bound(items_.begin(), items_.end(), key, key_below<Q>);
  }
  template <class Q>
  const_iterator lower(const Q& key) const {
    return std::lower_bound(items_.begin(), items_.end(), key, key_below<Q>);
  }

  Items items_;
};

template <class K>
class FlatSet {
 public:
  using Items = std::vector<K>;
  using const_iterator = typename Items::const_iterator;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

  template <class Q>
  bool contains(const Q& key) const {
    auto it = lower(key);
    return it != items_.end() && !KeyLess{}(key, *it);
  }
  // True when the key was new.
  template <class Q>
  bool insert(const Q& key) {
    auto it = lower(key);
    if (it != items_.end() && !KeyLess{}(key, *it)) return false;
    items_.emplace(it, K(key));
    return true;
  }
  template <class Q>
  bool erase(const Q& key) {
    auto it = lower(key);
    if (it == items_.end() || KeyLess{}(key, *it)) return false;
    items_.erase(it);
    return true;
  }
  // Replaces the keys with `items` in any order, holding no spare room;
  // repeated keys collapse.
  void adopt(Items&& items) {
    if (!std::is_sorted(items.begin(), items.end(), KeyLess{})) {
      if constexpr (std::is_same_v<K, Name>) {
        sort_by_name(std::span(items), [](Name n) { return n; });
      } else {
        std::sort(items.begin(), items.end(), KeyLess{});
      }
    }
    auto same = [](const K& a, const K& b) { return !KeyLess{}(a, b); };
    items.erase(std::unique(items.begin(), items.end(), same), items.end());
    items.shrink_to_fit();
    items_ = std::move(items);
  }

  bool operator==(const FlatSet&) const = default;

 private:
  template <class Q>
  const_iterator lower(const Q& key) const {
    return std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
  }

  Items items_;
};

}  // namespace fw
