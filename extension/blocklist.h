// The block list as the filter holds it: every name once, back to back in one
// buffer, found through an open-addressing table of (offset, length) slots.
// A million names take about 1.6 times their JSON text; a set of strings
// would take several times that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PurlowFilter {

class Blocklist {
 public:
  // Reads a JSON array of strings (repeats collapse, no case is changed);
  // none for any other text, and for more than kMaxEntries strings (the
  // table would take gigabytes of a list of empty strings).
  static std::optional<Blocklist> decode(std::string_view text);
  static constexpr size_t kMaxEntries = 4000000;

  bool contains(std::string_view name) const;
  size_t size() const { return count_; }
  // Bytes held on the heap.
  size_t memory() const { return names_.capacity() + slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    uint32_t off = kEmpty;
    uint32_t len = 0;
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;

  friend class BlocklistBuilder;
  void build(const std::vector<Slot>& entries);
  std::string_view at(const Slot& s) const { return {names_.data() + s.off, s.len}; }

  std::string names_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  size_t count_ = 0;
};

}  // namespace PurlowFilter
