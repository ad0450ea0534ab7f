// The block list as the filter holds it. Each name is kept back to front, so
// that the names under one domain sort together and share their start, and
// in that order they are front-coded (front_coding.h), eight to a bucket
// whose first name is written whole. A table of 32-bit slots, one and a half
// times the count of names, leads from a name's hash to its bucket: a look-up
// is one probe run and a scan of at most eight entries. A list of a
// million names takes about two thirds of its text, less the more its
// names share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace PurlowFilter {

class Blocklist {
 public:
  // Reads a JSON array of strings (repeats collapse, no case is changed);
  // none for any other text, for more than kMaxEntries strings and for a
  // text of kMaxText bytes or more (what it keeps is never longer).
  static std::optional<Blocklist> decode(std::string_view text);
  // The names of a list as BlocklistDecoder sorts them, and the list merged
  // from them.
  struct Runs {
    std::vector<std::string> sorted;  // each front-coded, its names back to front
  };
  static Blocklist merge(Runs runs);
  static constexpr size_t kMaxEntries = 4000000;
  static constexpr size_t kMaxText = UINT32_MAX - 8;

  // Whether this exact name is listed (parent domains are the caller's).
  bool contains(std::string_view name) const { return contains_any({&name, 1}); }
  // Whether any of these exact names is listed. The slots of up to kGroup
  // names, and then the buckets they lead to, are fetched from memory
  // together before any is read, so that a host and its parent domains wait
  // for memory about twice rather than twice each.
  bool contains_any(std::span<const std::string_view> names) const;
  static constexpr size_t kGroup = 8;
  size_t size() const { return count_; }
  // Bytes the list takes (the room reserved past its last name is never
  // made resident).
  size_t memory() const { return names_.size() + slots_.capacity() * sizeof(uint32_t); }

 private:
  static constexpr size_t kBucket = 8;
  // Buckets start at multiples of this, so that a slot needs fewer bits to
  // say where and keeps more of the hash.
  static constexpr size_t kAlign = 8;

  // Appends the next name, back to front, above `previous` in byte order.
  void add(std::string_view reversed, std::string_view previous);
  // Builds the slots once every name is in.
  void index();
  // The slot run of the name whose hash is `h`: its first slot and, while a
  // slot is taken, the next one.
  size_t home(uint64_t h) const { return static_cast<size_t>((h & UINT32_MAX) * slots_.size() >> 32); }
  size_t following(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  // A slot holds where its name's bucket starts in names_, in kAlign bytes
  // and plus one (so that 0 is a free slot), in its low bits, and as many bits of the name's hash
  // as fit above them: most slots of other names are passed over unread.
  uint32_t tag(uint64_t h) const { return static_cast<uint32_t>(h >> 32) >> offset_bits_ << offset_bits_; }
  // Calls `f` with the start of the bucket of each slot in the run of the
  // name whose hash is `h` that carries its tag, until `f` returns true.
  template <class F>
  bool any_bucket(uint64_t h, F&& f) const;

  std::string names_;            // the buckets, back to back
  std::vector<uint32_t> slots_;  // open addressing, probed forward
  unsigned offset_bits_ = 0;
  uint32_t offset_mask_ = 0;
  size_t count_ = 0;
};

}  // namespace PurlowFilter
