// Interned names: one stored copy of each distinct text for the whole
// process, handed around as a 4-byte id. Made for the usage log, where a year
// repeats a few thousand app names, hosts and network keys millions of times.
//
// A name reads as its text (`const std::string&`, `std::string_view`) and
// compares with texts and other names byte by byte, so maps keyed by names
// keep the order and the lookups of maps keyed by strings.
//
// Interning takes the table's lock only for a text the calling thread has not
// met before (each thread keeps a cache of the names it interned), so loader
// threads rarely meet. Reading a name's text takes no lock: a name exists only
// once its text is stored, and stored texts never move. Names are never freed.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace fw {

namespace name_table {

// Chunk k holds the texts of ids [FIRST·(2^k − 1), FIRST·(2^(k+1) − 1)); a
// chunk, once made, never moves.
inline constexpr uint32_t FIRST = 256;
inline constexpr int CHUNKS = 24;
extern std::string* chunks[CHUNKS];
// Each text's first sixteen bytes as two numbers (`text_prefix` at 0 and
// at 8), in chunks alongside.
struct Prefix {
  uint64_t first = 0, second = 0;
};
extern Prefix* prefix_chunks[CHUNKS];

// (chunk, index in it) of an id.
inline std::pair<int, uint32_t> place(uint32_t id) {
  uint32_t n = id / FIRST + 1;
  int k = std::bit_width(n) - 1;
  return {k, id - FIRST * ((uint32_t{1} << k) - 1)};
}
inline const std::string& text(uint32_t id) {
  auto [k, i] = place(id);
  return chunks[k][i];
}
inline const Prefix& prefix(uint32_t id) {
  auto [k, i] = place(id);
  return prefix_chunks[k][i];
}

}  // namespace name_table

// The 8 bytes of `text` from `at` on as a big-endian number, zeros past its
// end: where two texts' numbers differ, the texts are in their order; where
// they agree, the bytes after must be compared.
inline uint64_t text_prefix(std::string_view text, size_t at = 0) {
  unsigned char bytes[8] = {};
  if (text.size() > at) std::memcpy(bytes, text.data() + at, std::min<size_t>(text.size() - at, 8));
  uint64_t n = 0;
  for (unsigned char b : bytes) n = n << 8 | b;
  return n;
}

class Name {
 public:
  // The empty text.
  Name() = default;
  // Interns `text`. Implicit, so maps keyed by names take texts.
  Name(std::string_view text);
  Name(const std::string& text) : Name(std::string_view(text)) {}
  Name(const char* text) : Name(std::string_view(text)) {}

  // Interns each of `texts` into `out`, of the same length. The table
  // lookups of a batch overlap: for the tens of keys of a map read from a
  // file, most of the cost of interning one by one is waiting on memory.
  // The texts the thread has not met take the table's lock once per batch.
  static void intern(std::span<const std::string_view> texts, std::span<Name> out);
  // The name of `text` when it was ever interned, without interning it.
  static std::optional<Name> find(std::string_view text);
  // How many names exist: every id is below it.
  static uint32_t count();
  // The name of an id that `id()` gave.
  static Name from_id(uint32_t id) {
    Name n;
    n.id_ = id;
    return n;
  }

  const std::string& str() const { return name_table::text(id_); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  const char* c_str() const { return str().c_str(); }
  size_t size() const { return str().size(); }
  bool empty() const { return id_ == 0; }
  // Dense from 0 (the empty text): an index into tables of per-name values.
  uint32_t id() const { return id_; }
  // `text_prefix` of the text, kept with it.
  uint64_t prefix() const { return name_table::prefix(id_).first; }
  // `text_prefix` of the text's bytes from 8 on, kept with it.
  uint64_t second_prefix() const { return name_table::prefix(id_).second; }

  friend bool operator==(Name a, Name b) { return a.id_ == b.id_; }
  // Mostly decided by the kept prefixes, without reading the texts (hosts
  // often share their first eight bytes: "www.exam…", "clients1…").
  friend std::strong_ordering operator<=>(Name a, Name b) {
    if (a.id_ == b.id_) return std::strong_ordering::equal;
    const name_table::Prefix &x = name_table::prefix(a.id_), &y = name_table::prefix(b.id_);
    if (x.first != y.first) return x.first <=> y.first;
    if (x.second != y.second) return x.second <=> y.second;
    return std::string_view(a) <=> std::string_view(b);
  }
  template <class T>
    requires(!std::same_as<T, Name> && std::convertible_to<const T&, std::string_view>)
  friend bool operator==(Name a, const T& b) {
    return std::string_view(a) == std::string_view(b);
  }
  template <class T>
    requires(!std::same_as<T, Name> && std::convertible_to<const T&, std::string_view>)
  friend std::strong_ordering operator<=>(Name a, const T& b) {
    return std::string_view(a) <=> std::string_view(b);
  }

 private:
  // The id of `text`, whose hash is `h`, interned when new.
  static uint32_t id_of(std::string_view text, uint64_t h);

  uint32_t id_ = 0;
};

std::ostream& operator<<(std::ostream& os, Name n);

}  // namespace fw

template <>
struct std::hash<fw::Name> {
  size_t operator()(fw::Name n) const { return std::hash<uint32_t>{}(n.id()); }
};
