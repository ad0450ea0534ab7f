// Byte pairs and the per-day maps of them, keyed by interned names: apps and
// network keys in `Pairs`, the hosts of an app in the packed `HostPairs`,
// which hold millions of entries in a busy year.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/flat_map.h"
#include "framework/index_iterator.h"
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
// millions of entries take about 8 bytes each. The block starts with the
// map's size and widths, so the map itself is one pointer: a day's map of
// apps to their hosts takes 16 bytes an app. Entries read as (name, pair)
// values; `map[host]` gives a handle that assigns and adds in place.
class HostPairs {
 public:
  using value_type = std::pair<fw::Name, Pair>;

  using const_iterator = fw::IndexIterator<HostPairs, value_type>;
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

  HostPairs() = default;
  HostPairs(const HostPairs& o);
  HostPairs(HostPairs&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  HostPairs& operator=(const HostPairs& o);
  HostPairs& operator=(HostPairs&& o) noexcept {
    std::swap(block_, o.block_);
    return *this;
  }
  ~HostPairs() { std::free(block_); }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  size_t size() const { return head().size; }
  bool empty() const { return size() == 0; }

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
    return value(it.index());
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
  friend const_iterator;
  value_type entry(size_t i) const { return {name(i), value(i)}; }

  // The start of the block; an empty map has no block.
  struct Head {
    uint32_t size = 0;
    uint8_t id_width = 2;
    uint8_t count_width = 1;
  };
  static constexpr size_t HEAD = 8;
  static_assert(sizeof(Head) <= HEAD);

  // The `width` low bytes at `p`, read as the whole word that ends with them:
  // the word starts in the entry before or, for the first, in the head.
  static uint64_t load(const uint8_t* p, unsigned width) {
    uint64_t v;
    std::memcpy(&v, p + width - 8, 8);
    return width == 8 ? v : v >> (64 - 8 * width);
  }
  Head head() const {
    Head h;
    if (block_) std::memcpy(&h, block_, sizeof h);
    return h;
  }
  size_t stride() const { return stride(head()); }
  static size_t stride(const Head& h) { return h.id_width + 2u * h.count_width; }
  const uint8_t* at(size_t i) const { return block_ + HEAD + i * stride(); }
  fw::Name name(size_t i) const {
    return fw::Name::from_id(static_cast<uint32_t>(load(at(i), head().id_width)));
  }
  Pair value(size_t i) const {
    unsigned w = head().count_width;
    const uint8_t* p = at(i) + head().id_width;
    return {load(p, w), load(p + w, w)};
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

  uint8_t* block_ = nullptr;  // malloc'd: the head, then the entries; none when empty
};
static_assert(sizeof(std::pair<fw::Name, HostPairs>) == 16);

}  // namespace store
