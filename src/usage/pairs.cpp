// The packed host maps.
#include "usage/pairs.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace store {

static_assert(std::endian::native == std::endian::little, "the packed fields are read as little-endian words");

namespace {

// The widest field that any bit offset can read with one 8-byte load.
constexpr unsigned NARROW = 56;

unsigned bits(uint64_t v) { return std::max(1u, static_cast<unsigned>(std::bit_width(v))); }

// Writes `v` into the field of `width` bits at bit `bit`, through the same
// word that `load` reads, leaving the other bits as they were.
void store_field(uint8_t* block, size_t bit, unsigned width, uint64_t v) {
  size_t end = bit + width, last = (end + 7) / 8;
  unsigned low = static_cast<unsigned>(bit - 8 * (last - 8));
  uint64_t mask = (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << low;
  uint64_t word;
  std::memcpy(&word, block + last - 8, 8);
  word = (word & ~mask) | ((v << low) & mask);
  std::memcpy(block + last - 8, &word, 8);
}

uint8_t* allocate(size_t bytes) {
  auto* p = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// Widths that hold `h`'s and those of one more entry (name, p).
HostPairs::Head HostPairs::widen(Head h, fw::Name name, const Pair& p) {
  h.id_bits = static_cast<uint8_t>(std::max<unsigned>(h.id_bits, bits(name.id())));
  h.down_bits = static_cast<uint8_t>(std::max(h.down_bits, static_cast<uint8_t>(bits(p.down))));
  h.up_bits = static_cast<uint8_t>(std::max(h.up_bits, static_cast<uint8_t>(bits(p.up))));
  if (h.down_bits > NARROW || h.up_bits > NARROW) h = {h.size, 32, 64, 64};
  return h;
}

HostPairs::HostPairs(const HostPairs& o) {
  if (!o.block_) return;
  size_t n = bytes(o.head());
  block_ = allocate(n);
  std::memcpy(block_, o.block_, n);
}

HostPairs& HostPairs::operator=(const HostPairs& o) {
  if (this != &o) *this = HostPairs(o);
  return *this;
}

bool HostPairs::adopt(std::span<value_type> items) {
  auto by_name = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  if (!std::is_sorted(items.begin(), items.end(), by_name)) fw::sort_by_name(items, [](const value_type& e) { return e.first; });
  auto same = [](const value_type& a, const value_type& b) { return a.first == b.first; };
  if (std::adjacent_find(items.begin(), items.end(), same) != items.end()) {
    pack({}, Head{});
    return false;
  }
  Head h;
  for (const auto& [name, p] : items) h = widen(h, name, p);
  pack(items, h);
  return true;
}

bool HostPairs::operator==(const HostPairs& o) const {
  Head a = head(), b = o.head();
  if (a.size != b.size) return false;
  if (a == b) return a.size == 0 || std::memcmp(block_ + HEAD, o.block_ + HEAD, bytes(a) - HEAD) == 0;
  return std::equal(begin(), end(), o.begin(), o.end());
}

void HostPairs::set(size_t i, const Pair& p) {
  Head h = head(), wide = widen(h, name(i), p);
  if (!(wide == h)) {
    pack(std::vector<value_type>(begin(), end()), wide);
    h = wide;
  }
  size_t bit = bit_of(h, i) + h.id_bits;
  store_field(block_, bit, h.down_bits, p.down);
  store_field(block_, bit + h.down_bits, h.up_bits, p.up);
}

void HostPairs::insert(size_t i, fw::Name key) {
  Head h = head(), wide = widen(h, key, Pair{});
  if (!(wide == h) && h.size > 0) {
    pack(std::vector<value_type>(begin(), end()), wide);
    h = head();
  }
  h = wide;
  size_t old_bytes = block_ ? bytes(h) : 0;
  ++h.size;
  // Live counting adds a few hosts at a time, so the block grows by one entry.
  auto* grown = static_cast<uint8_t*>(std::realloc(block_, bytes(h)));
  if (!grown) throw std::bad_alloc();
  block_ = grown;
  std::memset(block_ + old_bytes, 0, bytes(h) - old_bytes);
  std::memcpy(block_, &h, sizeof h);
  // The entries from `i` on move up one place, the last first.
  for (size_t k = h.size - 1; k > i; --k) {
    Pair moved = value(k - 1);
    store_field(block_, bit_of(h, k), h.id_bits, name(k - 1).id());
    size_t bit = bit_of(h, k) + h.id_bits;
    store_field(block_, bit, h.down_bits, moved.down);
    store_field(block_, bit + h.down_bits, h.up_bits, moved.up);
  }
  store_field(block_, bit_of(h, i), h.id_bits, key.id());
  size_t bit = bit_of(h, i) + h.id_bits;
  store_field(block_, bit, h.down_bits, 0);
  store_field(block_, bit + h.down_bits, h.up_bits, 0);
}

void HostPairs::pack(std::span<const value_type> items, Head h) {
  std::free(std::exchange(block_, nullptr));
  if (items.empty()) return;
  h.size = static_cast<uint32_t>(items.size());
  block_ = allocate(bytes(h));
  std::memcpy(block_, &h, sizeof h);
  for (size_t i = 0; i < items.size(); ++i) {
    size_t bit = bit_of(h, i);
    store_field(block_, bit, h.id_bits, items[i].first.id());
    store_field(block_, bit + h.id_bits, h.down_bits, items[i].second.down);
    store_field(block_, bit + h.id_bits + h.down_bits, h.up_bits, items[i].second.up);
  }
}

}  // namespace store
