// The connections whose bytes are counted, by their ends. Every entry of
// every conntrack dump is looked up here, most of them not counted (over and
// reported already), so the table is flat and probed linearly from one slot:
// a small array of the keys' hashes (a miss reads only that), beside the
// slots with the ends inline, a cache line each, instead of a bucket and a
// node. It holds at most `cap` connections and is never more than half full,
// so probe runs stay short. The arrays are taken zeroed at the first insert
// (pages not touched cost no memory) and given back when it is cleared.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "extension/packet.h"
#include "extension/provider.h"

namespace PurlowFilter {

// A counted connection's flow, with the byte counts last reported for it.
struct Counted {
  FlowId flow = 0;
  uint64_t out = 0, in = 0;
};

// A tuple's hash under a seed picked at random when it is made: no one can
// aim connections at one probe run without knowing it.
struct SeededTupleHash {
  SeededTupleHash();
  uint64_t operator()(const Tuple& t) const;
  uint64_t seed;
};

template <class Hash = SeededTupleHash>
class CountedFlows {
 public:
  explicit CountedFlows(size_t cap, Hash hash = {})
      : cap_(cap), mask_(std::bit_ceil(2 * cap) - 1), hash_(std::move(hash)) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ >= cap_; }

  Counted* find(const Tuple& t) {
    size_t i = index_of(t);
    return tags_ && tags_[i] ? &slots_[i].value : nullptr;
  }

  // The entry of `t`, added with `flow` where there was none (second: true);
  // none when `t` is not there and the table is full.
  std::pair<Counted*, bool> insert(const Tuple& t, FlowId flow) {
    if (!tags_ && !reserve()) return {nullptr, false};
    size_t i = index_of(t);
    if (tags_[i]) return {&slots_[i].value, false};
    if (full()) return {nullptr, false};
    tags_[i] = tag_of(t);
    slots_[i] = Slot{t, Counted{flow}};
    ++size_;
    return {&slots_[i].value, true};
  }

  // Removes `t`'s entry; the entries probed past it move back, so that no
  // run has a hole.
  void erase(const Tuple& t) {
    size_t hole = index_of(t);
    if (!tags_ || !tags_[hole]) return;
    for (size_t j = (hole + 1) & mask_; tags_[j]; j = (j + 1) & mask_) {
      size_t home = tags_[j] & mask_;
      // Movable where its home is not between the hole (excluded) and itself.
      if (((j - home) & mask_) >= ((j - hole) & mask_)) {
        tags_[hole] = tags_[j];
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    tags_[hole] = 0;
    --size_;
  }

  void clear() {
    tags_.reset();
    raw_.reset();
    slots_ = nullptr;
    size_ = 0;
  }

 private:
  struct alignas(64) Slot {
    Tuple key;
    Counted value;
  };
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };

  // A slot's tag: its key's hash, never 0 (a free slot's). Probes compare
  // tags, a line of eight, and read a slot only where its tag matches.
  uint64_t tag_of(const Tuple& t) const { return hash_(t) | (uint64_t{1} << 63); }

  // Zeroed (every slot free) by calloc, which leaves the pages it maps
  // untouched; the slots aligned to a line by hand.
  bool reserve() {
    tags_.reset(static_cast<uint64_t*>(std::calloc(mask_ + 1, sizeof(uint64_t))));
    raw_.reset(std::calloc(mask_ + 2, sizeof(Slot)));
    if (!tags_ || !raw_) {
      clear();
      return false;
    }
    auto at = reinterpret_cast<uintptr_t>(raw_.get());
    slots_ = reinterpret_cast<Slot*>((at + sizeof(Slot) - 1) & ~(uintptr_t{sizeof(Slot)} - 1));
    return true;
  }

  // The slot that holds `t`, else the free one its probe run ends at (0
  // before the arrays are taken).
  size_t index_of(const Tuple& t) const {
    if (!tags_) return 0;
    uint64_t tag = tag_of(t);
    size_t i = tag & mask_;
    for (; tags_[i]; i = (i + 1) & mask_)
      if (tags_[i] == tag && slots_[i].key == t) break;
    return i;
  }

  size_t cap_, mask_;
  Hash hash_;
  std::unique_ptr<uint64_t[], Free> tags_;
  std::unique_ptr<void, Free> raw_;
  Slot* slots_ = nullptr;  // in raw_
  size_t size_ = 0;
};

}  // namespace PurlowFilter
