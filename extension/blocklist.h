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
  // The same in two steps, so that the text can be let go between them: the
  // names sorted into runs (none where decode gives none), then merged.
  struct Runs {
    std::vector<std::string> sorted;  // each front-coded, its names back to front
  };
  static std::optional<Runs> sort(std::string_view text);
  static Blocklist merge(Runs runs);
  static constexpr size_t kMaxEntries = 4000000;
  static constexpr size_t kMaxText = UINT32_MAX - 8;

  // Whether this exact name is listed (parent domains are the caller's).
  bool contains(std::string_view name) const;
  size_t size() const { return count_; }
  // Bytes held on the heap.
  size_t memory() const {
    return names_.capacity() + buckets_.capacity() * sizeof(uint32_t) + slots_.capacity() * sizeof(uint32_t);
  }

 private:
  static constexpr size_t kBucket = 8;
  // A slot holds a bucket's number plus one in its low bits (so that 0 is an
  // empty slot) and bits of the name's hash above them.
  static_assert(kMaxEntries / kBucket < (size_t{1} << 24), "slots keep at least 8 bits of the hash");

  friend class BlocklistBuilder;
  // Appends the next name, back to front, above `previous` in byte order.
  void add(std::string_view reversed, std::string_view previous);
  // Builds the slots once every name is in.
  void index();

  std::string_view bucket(size_t b) const {
    size_t end = b + 1 < buckets_.size() ? buckets_[b + 1] : names_.size();
    return std::string_view(names_).substr(buckets_[b], end - buckets_[b]);
  }
  size_t home(uint64_t hash) const { return static_cast<size_t>((hash & UINT32_MAX) * slots_.size() >> 32); }
  size_t following(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  uint32_t tag(uint64_t hash) const { return static_cast<uint32_t>(hash >> 32) >> bucket_bits_ << bucket_bits_; }

  std::string names_;             // the buckets, back to back
  std::vector<uint32_t> buckets_;  // where each bucket starts in names_
  std::vector<uint32_t> slots_;   // open addressing, probed forward
  unsigned bucket_bits_ = 0;
  size_t count_ = 0;
};

}  // namespace PurlowFilter
