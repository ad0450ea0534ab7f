// Byte pairs and the per-day maps of them, keyed by interned names: apps and
// network keys in `Pairs`, the hosts of an app in the packed `HostPairs`,
// which hold millions of entries in a busy year.
#pragma once

#include <algorithm>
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
#include "framework/name.h"
#include "usage/net.h"

namespace store {

// (download, upload) in bytes; written as [download, upload]. Aligned to 4
// bytes, so that a (name, pair) map entry takes 20 bytes, not 24.
struct [[gnu::packed, gnu::aligned(4)]] Pair {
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

// Host → pair, in byte order of the hosts, packed in one block of bits: each
// entry is the name's id, then the download and the upload, each field in as
// few bits as the map's largest value of it needs. A day's bytes per host
// rarely need more than three bytes, so a busy year's millions of entries
// take under 8 bytes each. The map's size and widths are one word beside the
// block's address, and the map is 4-byte aligned, so a day's map of apps to
// their hosts takes 16 bytes an app and the block holds entries only.
// Entries read as (name, pair) values; `map[host]` gives a handle that
// assigns and adds in place.
class alignas(4) HostPairs {
  // The size and the widths in bits. A count wider than 56 bits makes every
  // field whole bytes (32-bit ids, 64-bit counts), so that any field is read
  // with one 8-byte load.
  struct Head {
    uint32_t size = 0;
    unsigned id_bits = 1;
    unsigned down_bits = 1;
    unsigned up_bits = 1;
    bool operator==(const Head&) const = default;
  };

 public:
  using value_type = std::pair<fw::Name, Pair>;

  // Walks the entries with the block's widths and a running bit offset, so
  // a query folding every entry reads the head once.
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
    value_type operator*() const {
      size_t down = bit_ + id_bits_, up = down + down_bits_;
      if (up < ahead_) [[likely]]
        return {fw::Name::from_id(static_cast<uint32_t>(load_ahead(block_, bit_, id_bits_))),
                {load_ahead(block_, down, down_bits_), load_ahead(block_, up, up_bits_)}};
      return {fw::Name::from_id(static_cast<uint32_t>(load(block_, bytes_, bit_, id_bits_))),
              {load(block_, bytes_, down, down_bits_), load(block_, bytes_, up, up_bits_)}};
    }
    pointer operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++i_;
      bit_ += id_bits_ + down_bits_ + up_bits_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    size_t index() const { return i_; }

   private:
    friend class HostPairs;
    const_iterator(const HostPairs& map, size_t i) : block_(map.block()), i_(i) {
      Head h = map.head();
      id_bits_ = h.id_bits;
      down_bits_ = h.down_bits;
      up_bits_ = h.up_bits;
      bit_ = bit_of(h, i);
      bytes_ = block_ ? held(h) : 0;
      // Fields starting before this bit leave 8 bytes of block from their
      // first byte on, so they can be read forwards.
      ahead_ = bytes_ > 8 ? 8 * (bytes_ - 8) : 0;
    }

    const uint8_t* block_ = nullptr;
    size_t i_ = 0;
    size_t bit_ = 0;
    size_t ahead_ = 0;
    size_t bytes_ = 0;
    unsigned id_bits_ = 1, down_bits_ = 1, up_bits_ = 1;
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

  HostPairs() = default;
  HostPairs(const HostPairs& o);
  HostPairs(HostPairs&& o) noexcept : head_(std::exchange(o.head_, 0)) { std::swap(address_, o.address_); }
  HostPairs& operator=(const HostPairs& o);
  HostPairs& operator=(HostPairs&& o) noexcept {
    std::swap(head_, o.head_);
    std::swap(address_, o.address_);
    return *this;
  }
  ~HostPairs() { std::free(block()); }

  const_iterator begin() const { return {*this, 0}; }
  const_iterator end() const { return {*this, size()}; }
  size_t size() const { return head().size; }
  // Starts fetching the block, for a walk over many maps to read the next
  // one's entries while it still folds this one.
  void prefetch() const { __builtin_prefetch(block()); }
  bool empty() const { return size() == 0; }

  template <class Q>
  const_iterator find(const Q& key) const {
    size_t i = lower(key);
    return i < size() && !fw::KeyLess{}(key, name(i)) ? const_iterator(*this, i) : end();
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
  // Sizes from this one on do not fit the head word: the block's first 4
  // bytes hold the size and the entries follow them.
  static constexpr uint32_t LONG = 0x7FFF;
  // The smallest block: any field of a block this long or longer is either
  // 8 bytes from its block's end or ends at least 8 bytes into it.
  static constexpr size_t SMALLEST = 16;

  // The field of `width` bits at bit `bit` of a block of `bytes` bytes, read
  // with one 8-byte load that stays in the block.
  static uint64_t load(const uint8_t* block, size_t bytes, size_t bit, unsigned width) {
    return bit / 8 + 8 <= bytes ? load_ahead(block, bit, width) : load_behind(block, bit, width);
  }
  // The field read as the 8-byte word that starts with its first byte, for
  // fields at least 8 bytes before the block's end.
  static uint64_t load_ahead(const uint8_t* block, size_t bit, unsigned width) {
    uint64_t word;
    std::memcpy(&word, block + bit / 8, 8);
    return (word >> (bit % 8)) & (~uint64_t{0} >> (64 - width));
  }
  // The field read as the 8-byte word that ends with its last byte, for
  // fields that end at least 8 bytes into the block.
  static uint64_t load_behind(const uint8_t* block, size_t bit, unsigned width) {
    size_t end = bit + width, last = (end + 7) / 8;
    uint64_t word;
    std::memcpy(&word, block + last - 8, 8);
    return (word << (8 * last - end)) >> (64 - width);
  }
  uint8_t* block() const {
    uint8_t* b;
    std::memcpy(&b, address_, sizeof b);
    return b;
  }
  Head head() const {
    Head h{head_ & LONG, ((head_ >> 15) & 31) + 1, ((head_ >> 20) & 63) + 1, (head_ >> 26) + 1};
    if (h.size == LONG) std::memcpy(&h.size, block(), sizeof h.size);
    return h;
  }
  static size_t stride(const Head& h) { return size_t{h.id_bits} + h.down_bits + h.up_bits; }
  static size_t first_bit(const Head& h) { return h.size >= LONG ? 32 : 0; }
  static size_t bit_of(const Head& h, size_t i) { return first_bit(h) + i * stride(h); }
  // The bytes of the head's entries, and those the block holds.
  static size_t used(const Head& h) { return (bit_of(h, h.size) + 7) / 8; }
  static size_t held(const Head& h) { return std::max(SMALLEST, used(h)); }
  fw::Name name(size_t i) const {
    Head h = head();
    return fw::Name::from_id(static_cast<uint32_t>(load(block(), held(h), bit_of(h, i), h.id_bits)));
  }
  Pair value(size_t i) const {
    Head h = head();
    size_t bit = bit_of(h, i) + h.id_bits, bytes = held(h);
    return {load(block(), bytes, bit, h.down_bits), load(block(), bytes, bit + h.down_bits, h.up_bits)};
  }
  static Head widen(Head h, fw::Name name, const Pair& p);
  void set(size_t i, const Pair& p);
  void insert(size_t i, fw::Name key);
  // Holds `items` (sorted, each name once) with the widths of `h`.
  void pack(std::span<const value_type> items, Head h);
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

  // From bit 0: the size (15 bits, LONG when it is in the block), then the
  // widths less one: id (5 bits), download and upload (6 bits each).
  uint32_t head_ = 0;
  // The address of the malloc'd block of entries (none when empty), as bytes
  // so that the map needs no 8-byte alignment.
  unsigned char address_[sizeof(uint8_t*)] = {};
};
static_assert(sizeof(std::pair<fw::Name, HostPairs>) == 16);

}  // namespace store
