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

// Writes `v` into the field of `width` bits at bit `bit` of a block of
// `bytes` bytes, through the word that the map's reads use, leaving the
// other bits as they were.
void store_field(uint8_t* block, size_t bytes, size_t bit, unsigned width, uint64_t v) {
  size_t at = bit / 8 + 8 <= bytes ? bit / 8 : (bit + width + 7) / 8 - 8;
  unsigned low = static_cast<unsigned>(bit - 8 * at);
  uint64_t mask = (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << low;
  uint64_t word;
  std::memcpy(&word, block + at, 8);
  word = (word & ~mask) | ((v << low) & mask);
  std::memcpy(block + at, &word, 8);
}

// Writes fields one after another into a block, a word at a time; what the
// block held before is overwritten.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // `v` must fit in `width` bits.
  void put(uint64_t v, unsigned width) {
    acc_ |= v << used_;
    used_ += width;
    if (used_ < 64) return;
    std::memcpy(out_, &acc_, 8);
    out_ += 8;
    used_ -= 64;
    // The bits of `v` that did not fit; none when it filled the word exactly.
    acc_ = used_ ? v >> (width - used_) : 0;
  }
  void flush() { std::memcpy(out_, &acc_, (used_ + 7) / 8); }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  unsigned used_ = 0;
};

// A block for the caller to write whole: a busy year packs tens of
// thousands of maps, and zeroing each block first would write it twice.
uint8_t* allocate(size_t bytes) {
  auto* p = static_cast<uint8_t*>(std::malloc(bytes));
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// Widths that hold `h`'s and those of one more entry (name, p).
HostPairs::Head HostPairs::widen(Head h, fw::Name name, const Pair& p) {
  h.id_bits = std::max(h.id_bits, bits(name.id()));
  h.down_bits = std::max(h.down_bits, bits(p.down));
  h.up_bits = std::max(h.up_bits, bits(p.up));
  if (h.down_bits > NARROW || h.up_bits > NARROW) h = {h.size, 32, 64, 64};
  return h;
}

HostPairs::HostPairs(const HostPairs& o) : head_(o.head_) {
  if (!o.block()) return;
  Head h = o.head();
  uint8_t* b = allocate(held(h));
  std::memcpy(b, o.block(), held(h));
  std::memcpy(address_, &b, sizeof b);
}

HostPairs& HostPairs::operator=(const HostPairs& o) {
  if (this != &o) *this = HostPairs(o);
  return *this;
}

bool HostPairs::adopt(std::span<value_type> items) {
  auto name_of = [](const value_type& e) { return e.first; };
  if (!fw::ascending_by_name(std::span<const value_type>(items), name_of)) {
    fw::sort_by_name(items, name_of);
    auto same = [](const value_type& a, const value_type& b) { return a.first == b.first; };
    if (std::adjacent_find(items.begin(), items.end(), same) != items.end()) {
      pack({}, Head{});
      return false;
    }
  }
  // The widths of the largest values are those of all the values or'ed.
  uint32_t ids = 0;
  uint64_t downs = 0, ups = 0;
  for (const auto& [name, p] : items) {
    ids |= name.id();
    downs |= p.down;
    ups |= p.up;
  }
  pack(items, widen(Head{}, fw::Name::from_id(ids), Pair{downs, ups}));
  return true;
}

bool HostPairs::operator==(const HostPairs& o) const {
  Head a = head(), b = o.head();
  if (a.size != b.size) return false;
  if (a == b) return a.size == 0 || std::memcmp(block(), o.block(), used(a)) == 0;
  return std::equal(begin(), end(), o.begin(), o.end());
}

void HostPairs::set(size_t i, const Pair& p) {
  Head h = head(), wide = widen(h, name(i), p);
  if (!(wide == h)) {
    std::vector<value_type> items(begin(), end());
    items[i].second = p;
    pack(items, wide);
    return;
  }
  size_t bit = bit_of(h, i) + h.id_bits;
  store_field(block(), held(h), bit, h.down_bits, p.down);
  store_field(block(), held(h), bit + h.down_bits, h.up_bits, p.up);
}

// Live counting adds a few hosts at a time, so the map is packed anew.
void HostPairs::insert(size_t i, fw::Name key) {
  std::vector<value_type> items;
  items.reserve(size() + 1);
  items.assign(begin(), end());
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), {key, Pair{}});
  pack(items, widen(head(), key, Pair{}));
}

void HostPairs::pack(std::span<const value_type> items, Head h) {
  std::free(block());
  head_ = 0;
  std::memset(address_, 0, sizeof address_);
  if (items.empty()) return;
  h.size = static_cast<uint32_t>(items.size());
  uint8_t* b = allocate(held(h));
  if (h.size >= LONG) std::memcpy(b, &h.size, sizeof h.size);
  BitWriter out(b + first_bit(h) / 8);
  for (const auto& [name, p] : items) {
    out.put(name.id(), h.id_bits);
    out.put(p.down, h.down_bits);
    out.put(p.up, h.up_bits);
  }
  out.flush();
  std::memset(b + used(h), 0, held(h) - used(h));  // a short map's slack, read and masked off
  std::memcpy(address_, &b, sizeof b);
  head_ = std::min(h.size, LONG) | (h.id_bits - 1) << 15 | (h.down_bits - 1) << 20 | (h.up_bits - 1) << 26;
}

}  // namespace store
