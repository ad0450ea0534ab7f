#include "extension/front_coding.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace PurlowFilter::front {

namespace {

void put_count(std::string& out, size_t v) {
  for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
  out += static_cast<char>(v);
}

// How many of the first bytes of `rest` are those of `name` read backwards
// from the `skip`th last one: eight at a time while both have eight left.
size_t reversed_match(std::string_view rest, std::string_view name, size_t skip) {
  const size_t left = std::min(rest.size(), name.size() - skip);
  const char* back = name.data() + name.size() - skip;  // the byte after the next one to compare
  size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= left; k += 8) {
      uint64_t ahead, behind;
      std::memcpy(&ahead, rest.data() + k, 8);
      std::memcpy(&behind, back - k - 8, 8);
      if (uint64_t differ = ahead ^ __builtin_bswap64(behind)) return k + static_cast<size_t>(std::countr_zero(differ)) / 8;
    }
  }
  while (k < left && rest[k] == back[-1 - static_cast<ptrdiff_t>(k)]) ++k;
  return k;
}

}  // namespace

size_t shared_prefix(std::string_view a, std::string_view b) {
  const size_t both = std::min(a.size(), b.size());
  size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= both; k += 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + k, 8);
      std::memcpy(&y, b.data() + k, 8);
      if (x != y) return k + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (k < both && a[k] == b[k]) ++k;
  return k;
}

void put(std::string& out, size_t shared, std::string_view name) {
  put_count(out, shared);
  put_count(out, name.size() - shared);
  out.append(name.substr(shared));
}

// A walk over the entries against `name` read backwards, without rebuilding
// any entry: `matched` is how many bytes the entry before shares with the
// name. An entry sharing more than that with the one before still sorts
// below the name; one sharing less sorts above it, as do all after it.
bool holds_reversed(std::string_view data, std::string_view name, size_t entries) {
  const char* p = data.data();
  const char* end = p + data.size();
  auto at = [&](size_t i) { return static_cast<unsigned char>(name[name.size() - 1 - i]); };
  size_t matched = 0;
  for (; p < end && entries > 0; --entries) {
    Entry e = take(p);
    if (e.shared < matched) return false;
    if (e.shared > matched) continue;
    size_t k = reversed_match(e.rest, name, matched);
    matched += k;
    if (k == e.rest.size()) {
      if (matched == name.size()) return true;
    } else if (matched == name.size() || static_cast<unsigned char>(e.rest[k]) > at(matched)) {
      return false;
    }
  }
  return false;
}

bool Reader::take_checked(size_t& v) {
  v = 0;
  for (unsigned shift = 0; shift < 35 && p_ < end_; shift += 7) {
    auto byte = static_cast<unsigned char>(*p_++);
    v |= static_cast<size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return v <= UINT32_MAX;
  }
  return false;
}

bool Reader::next() {
  if (p_ == end_ || broken_) return false;
  size_t shared = 0, len = 0;
  broken_ = !take_checked(shared) || !take_checked(len) || shared > name_.size() ||
            len > static_cast<size_t>(end_ - p_);
  if (broken_) return false;
  std::string_view rest(p_, len);
  p_ += len;
  // Past the bytes it shares, a later name has a greater byte, or more bytes.
  ascending_ = !started_ || (shared == name_.size() ? !rest.empty()
                                                   : !rest.empty() && static_cast<unsigned char>(rest[0]) >
                                                                          static_cast<unsigned char>(name_[shared]));
  started_ = true;
  name_.resize(shared);
  name_.append(rest);
  return true;
}

}  // namespace PurlowFilter::front
