// Byte pairs and the per-day maps of them, keyed by interned names: apps and
// network keys in `Pairs`, the hosts of an app in the packed `HostPairs`,
// which hold millions of entries in a busy year.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/flat_map.h"
#include "framework/name.h"
#include "usage/net.h"

namespace store {

// (download, upload) in bytes; written as [download, upload].
struct Pair {
  uint64_t down = 0;
  uint64_t up = 0;

  Pair() = default;
  Pair(uint64_t download, uint64_t upload) : down(download), up(upload) {}
  // The (received, sent) counts of the counters and the sampler.
  Pair(const net::Bytes& b) : down(b.first), up(b.second) {}

  Pair& operator+=(const Pair& o) {
    down += o.down;
    up += o.up;
    return *this;
  }
  uint64_t sum() const { return down + up; }
  bool operator==(const Pair&) const = default;
};

// The 24 pairs of a day by local hour.
using Hours = std::array<Pair, 24>;
// Name (app or network key) → pair, in byte order of the names.
using Pairs = fw::FlatMap<fw::Name, Pair>;

// Host → pair, in byte order of the hosts, packed in one block of bytes: each
// entry is the name's id in 2 bytes (4 once ids outgrow 16 bits), then the
// download and the upload in as few bytes as the map's largest count needs.
// A day's bytes per host rarely need more than three, so a busy year's
// millions of entries take about 8 bytes each. Entries read as (name, pair)
// values; `map[host]` gives a handle that assigns and adds in place.
class HostPairs {
 public:
  using value_type = std::pair<fw::Name, Pair>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = HostPairs::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type entry;
      const value_type* operator->() const { return &entry; }
    };

    const_iterator() = default;
    value_type operator*() const { return {map_->name(i_), map_->value(i_)}; }
    pointer operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class HostPairs;
    const_iterator(const HostPairs* map, size_t i) : map_(map), i_(i) {}

    const HostPairs* map_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;

  // The pair of one entry, in place.
  class Ref {
   public:
    operator Pair() const { return map_->value(i_); }
    Ref& operator=(const Pair& p) {
      map_->set(i_, p);
      return *this;
    }
    Ref& operator+=(const Pair& p) {
      Pair sum = map_->value(i_);
      sum += p;
      map_->set(i_, sum);
      return *this;
    }

   private:
    friend class HostPairs;
    Ref(HostPairs& map, size_t i) : map_(&map), i_(i) {}

    HostPairs* map_;
    size_t i_;
  };

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  template <class Q>
  const_iterator find(const Q& key) const {
    size_t i = lower(key);
    return i < size() && !fw::KeyLess{}(key, name(i)) ? const_iterator(this, i) : end();
  }
  template <class Q>
  bool contains(const Q& key) const {
    return find(key) != end();
  }
  // The pair of `key`, or none.
  template <class Q>
  std::optional<Pair> get(const Q& key) const {
    auto it = find(key);
    if (it == end()) return std::nullopt;
    return value(it.i_);
  }
  // The pair of `key`, inserted at (0, 0) when missing.
  template <class Q>
  Ref operator[](const Q& key) {
    size_t i = lower(key);
    if (i == size() || fw::KeyLess{}(key, name(i))) insert(i, fw::Name(key));
    return Ref(*this, i);
  }

  // Replaces the entries with `items` in any order (sorting them). False when
  // two share a name (the map is then left empty).
  bool adopt(std::span<value_type> items);

  bool operator==(const HostPairs& o) const;

 private:
  // Past the last entry: room to read a whole word at any field.
  static constexpr size_t SLACK = 8;

  static uint64_t load(const uint8_t* p, unsigned width) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return width == 8 ? v : v & ((uint64_t{1} << (8 * width)) - 1);
  }
  size_t stride() const { return id_width_ + 2u * count_width_; }
  const uint8_t* at(size_t i) const { return bytes_.data() + i * stride(); }
  fw::Name name(size_t i) const { return fw::Name::from_id(static_cast<uint32_t>(load(at(i), id_width_))); }
  Pair value(size_t i) const {
    const uint8_t* p = at(i) + id_width_;
    return {load(p, count_width_), load(p + count_width_, count_width_)};
  }
  void set(size_t i, const Pair& p);
  void insert(size_t i, fw::Name key);
  // Holds `items` (sorted, each name once) with the given widths.
  void pack(std::span<const value_type> items, unsigned id_width, unsigned count_width);
  template <class Q>
  size_t lower(const Q& key) const {
    size_t lo = 0, hi = size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (fw::KeyLess{}(name(mid), key)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  std::vector<uint8_t> bytes_;  // the entries, then SLACK bytes; empty when there are none
  uint32_t size_ = 0;
  uint8_t id_width_ = 2;
  uint8_t count_width_ = 1;
};

}  // namespace store
