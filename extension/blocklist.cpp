#include "extension/blocklist.h"

#include <bit>

#include "extension/front_coding.h"

namespace PurlowFilter {

namespace {

uint64_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

void Blocklist::add(std::string_view reversed, std::string_view previous) {
  bool first = count_ % kBucket == 0;
  if (first) buckets_.push_back(static_cast<uint32_t>(names_.size()));
  front::put(names_, first ? 0 : front::shared_prefix(previous, reversed), reversed);
  ++count_;
}

void Blocklist::index() {
  names_.shrink_to_fit();
  buckets_.shrink_to_fit();
  if (count_ == 0) return;
  bucket_bits_ = static_cast<unsigned>(std::bit_width(buckets_.size()));
  slots_.assign(count_ + count_ / 2 + 1, 0);
  std::string name;
  for (size_t b = 0; b < buckets_.size(); ++b) {
    front::Reader reader(bucket(b));
    while (reader.next()) {
      name.assign(reader.name().rbegin(), reader.name().rend());
      uint64_t h = hash(name);
      size_t i = home(h);
      while (slots_[i]) i = following(i);
      slots_[i] = tag(h) | static_cast<uint32_t>(b + 1);
    }
  }
}

bool Blocklist::contains(std::string_view name) const {
  if (slots_.empty()) return false;
  uint64_t h = hash(name);
  const uint32_t want = tag(h), low = (uint32_t{1} << bucket_bits_) - 1;
  for (size_t i = home(h); slots_[i]; i = following(i))
    if ((slots_[i] & ~low) == want && front::holds_reversed(bucket((slots_[i] & low) - 1), name)) return true;
  return false;
}

}  // namespace PurlowFilter
