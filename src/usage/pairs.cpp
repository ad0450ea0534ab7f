// The packed host maps.
#include "usage/pairs.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace store {

static_assert(std::endian::native == std::endian::little, "the packed fields are read as little-endian words");

namespace {

unsigned id_width(fw::Name n) { return n.id() <= 0xFFFF ? 2 : 4; }

// The bytes the larger count of `p` needs, at least one.
unsigned count_width(const Pair& p) {
  return std::max(1u, static_cast<unsigned>(std::bit_width(std::max(p.down, p.up)) + 7) / 8);
}

// Writes the low `width` bytes of `v`.
uint8_t* put(uint8_t* p, uint64_t v, unsigned width) {
  std::memcpy(p, &v, width);
  return p + width;
}

uint8_t* allocate(size_t bytes) {
  auto* p = static_cast<uint8_t*>(std::malloc(bytes));
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

bool HostPairs::adopt(std::span<value_type> items) {
  auto by_name = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  if (!std::is_sorted(items.begin(), items.end(), by_name)) fw::sort_by_name(items, [](const value_type& e) { return e.first; });
  auto same = [](const value_type& a, const value_type& b) { return a.first == b.first; };
  if (std::adjacent_find(items.begin(), items.end(), same) != items.end()) {
    pack({}, 2, 1);
    return false;
  }
  unsigned ids = 2, counts = 1;
  for (const auto& [name, p] : items) {
    ids = std::max(ids, id_width(name));
    counts = std::max(counts, count_width(p));
  }
  pack(items, ids, counts);
  return true;
}

HostPairs::HostPairs(const HostPairs& o) {
  if (!o.block_) return;
  size_t bytes = HEAD + o.size() * o.stride();
  block_ = allocate(bytes);
  std::memcpy(block_, o.block_, bytes);
}

HostPairs& HostPairs::operator=(const HostPairs& o) {
  if (this != &o) *this = HostPairs(o);
  return *this;
}

bool HostPairs::operator==(const HostPairs& o) const {
  Head a = head(), b = o.head();
  if (a.size != b.size) return false;
  if (a.id_width == b.id_width && a.count_width == b.count_width)
    return a.size == 0 || std::memcmp(at(0), o.at(0), a.size * stride(a)) == 0;
  return std::equal(begin(), end(), o.begin(), o.end());
}

void HostPairs::set(size_t i, const Pair& p) {
  Head h = head();
  if (count_width(p) > h.count_width) {
    pack(std::vector<value_type>(begin(), end()), h.id_width, count_width(p));
    h = head();
  }
  uint8_t* field = block_ + HEAD + i * stride(h) + h.id_width;
  put(put(field, p.down, h.count_width), p.up, h.count_width);
}

void HostPairs::insert(size_t i, fw::Name key) {
  Head h = head();
  if (id_width(key) > h.id_width && h.size > 0) {
    pack(std::vector<value_type>(begin(), end()), id_width(key), h.count_width);
    h = head();
  }
  h.id_width = static_cast<uint8_t>(std::max<unsigned>(h.id_width, id_width(key)));
  size_t stride = HostPairs::stride(h), tail = (h.size - i) * stride;
  // Live counting adds a few hosts at a time, so the block grows by one entry.
  bool fresh = !block_;
  auto* grown = static_cast<uint8_t*>(std::realloc(block_, HEAD + (h.size + 1) * stride));
  if (!grown) throw std::bad_alloc();
  block_ = grown;
  if (fresh) std::memset(block_, 0, HEAD);
  uint8_t* entry = block_ + HEAD + i * stride;
  std::memmove(entry + stride, entry, tail);
  std::memset(entry, 0, stride);
  put(entry, key.id(), h.id_width);
  ++h.size;
  std::memcpy(block_, &h, sizeof h);
}

void HostPairs::pack(std::span<const value_type> items, unsigned id_width, unsigned count_width) {
  std::free(std::exchange(block_, nullptr));
  if (items.empty()) return;
  Head h{static_cast<uint32_t>(items.size()), static_cast<uint8_t>(id_width), static_cast<uint8_t>(count_width)};
  block_ = allocate(HEAD + items.size() * stride(h));
  std::memset(block_, 0, HEAD);
  std::memcpy(block_, &h, sizeof h);
  uint8_t* out = block_ + HEAD;
  for (const auto& [name, p] : items) {
    out = put(out, name.id(), id_width);
    out = put(out, p.down, count_width);
    out = put(out, p.up, count_width);
  }
}

}  // namespace store
