// The packed host maps.
#include "usage/pairs.h"

#include <algorithm>
#include <bit>

namespace store {

static_assert(std::endian::native == std::endian::little, "the packed fields are read as little-endian words");

namespace {

unsigned id_width(fw::Name n) { return n.id() <= 0xFFFF ? 2 : 4; }

// The bytes the larger count of `p` needs, at least one.
unsigned count_width(const Pair& p) {
  return std::max(1u, static_cast<unsigned>(std::bit_width(std::max(p.down, p.up)) + 7) / 8);
}

// Writes the low `width` bytes of `v`, and up to eight in all: the bytes past
// `width` are zeros, or land in the slack, or are written over by the next field.
uint8_t* put(uint8_t* p, uint64_t v, unsigned width) {
  std::memcpy(p, &v, 8);
  return p + width;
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

bool HostPairs::operator==(const HostPairs& o) const {
  if (id_width_ == o.id_width_ && count_width_ == o.count_width_) return bytes_ == o.bytes_;
  return std::equal(begin(), end(), o.begin(), o.end());
}

void HostPairs::set(size_t i, const Pair& p) {
  if (count_width(p) > count_width_) pack(std::vector<value_type>(begin(), end()), id_width_, count_width(p));
  uint8_t* at = bytes_.data() + i * stride() + id_width_;
  std::memcpy(at, &p.down, count_width_);
  std::memcpy(at + count_width_, &p.up, count_width_);
}

void HostPairs::insert(size_t i, fw::Name key) {
  if (id_width(key) > id_width_) pack(std::vector<value_type>(begin(), end()), id_width(key), count_width_);
  if (bytes_.empty()) bytes_.assign(SLACK, 0);
  auto pos = bytes_.begin() + static_cast<std::ptrdiff_t>(i * stride());
  pos = bytes_.insert(pos, stride(), 0);
  uint32_t id = key.id();
  std::memcpy(&*pos, &id, id_width_);
  ++size_;
}

void HostPairs::pack(std::span<const value_type> items, unsigned id_width, unsigned count_width) {
  id_width_ = static_cast<uint8_t>(id_width);
  count_width_ = static_cast<uint8_t>(count_width);
  size_ = static_cast<uint32_t>(items.size());
  bytes_.assign(items.empty() ? 0 : items.size() * stride() + SLACK, 0);
  uint8_t* out = bytes_.data();
  for (const auto& [name, p] : items) {
    out = put(out, name.id(), id_width);
    out = put(out, p.down, count_width);
    out = put(out, p.up, count_width);
  }
}

}  // namespace store
