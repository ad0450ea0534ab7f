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

// Reads the names of a stream back in order, each whole. The stream may come
// from a file: an entry that runs past its end, or shares more bytes than
// the name before has, ends the reading as `broken`.
class Reader {
 public:
  explicit Reader(std::string_view data) : p_(data.data()), end_(data.data() + data.size()) {}
  // The next name; false at the end of the stream or at a broken entry.
  bool next();
  std::string_view name() const { return name_; }
  // Whether the name read last sorts after the one before it (the first
  // always does).
  bool ascending() const { return ascending_; }
  bool broken() const { return broken_; }
  // Where the next entry starts.
  const char* at() const { return p_; }

 private:
  // The count at p_, when it ends before end_ and fits 32 bits.
  bool take_checked(size_t& v);

  const char* p_;
  const char* end_;
  std::string name_;
  bool started_ = false;
  bool ascending_ = true;
  bool broken_ = false;
};

}  // namespace PurlowFilter::front
