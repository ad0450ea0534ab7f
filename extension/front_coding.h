// Sorted names written one after another, each as the number of leading bytes
// it shares with the name before it and the bytes after those ("front
// coding"): names that sort together share most of their text, and each costs
// only what is new in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace PurlowFilter::front {

size_t shared_prefix(std::string_view a, std::string_view b);

// Appends `name`, the first `shared` bytes of which it has in common with the
// name written before it (0 starts afresh).
void put(std::string& out, size_t shared, std::string_view name);

// One entry as written: the bytes shared with the name before, and the rest.
struct Entry {
  size_t shared;
  std::string_view rest;
};
// Reads the count at `p` (seven bits a byte, low bits first) and moves `p`
// past it.
inline size_t take_count(const char*& p) {
  size_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(*p++);
    v |= static_cast<size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return v;
  }
}

// Reads the entry at `p` (which the caller knows lies before the end) and
// moves `p` past it.
inline Entry take(const char*& p) {
  size_t shared = take_count(p);
  size_t len = take_count(p);
  std::string_view rest(p, len);
  p += len;
  return {shared, rest};
}

// Whether the stream, of names in byte order without repeats, holds `name`
// with its bytes back to front among its first `entries` entries.
bool holds_reversed(std::string_view data, std::string_view name, size_t entries = SIZE_MAX);

// Reads the names of a stream back in order, each whole.
class Reader {
 public:
  explicit Reader(std::string_view data) : p_(data.data()), end_(data.data() + data.size()) {}
  bool next();
  std::string_view name() const { return name_; }
  // Where the next entry starts.
  const char* at() const { return p_; }

 private:
  const char* p_;
  const char* end_;
  std::string name_;
};

}  // namespace PurlowFilter::front
