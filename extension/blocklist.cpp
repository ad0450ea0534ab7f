#include "extension/blocklist.h"

#include <bit>
#include <cstring>

#include "extension/blocklist_pages.h"
#include "extension/front_coding.h"

namespace PurlowFilter {

namespace {

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The high and low halves of the full product, folded together.
uint64_t mix(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// A hash of the whole name, 16 bytes to a step, short names in one step.
// Both halves of it are used (the slot run and the tag), so each must take
// every byte into account.
uint64_t hash(std::string_view s) {
  constexpr uint64_t k0 = 0xa0761d6478bd642f, k1 = 0xe7037ed1a0b428db, k2 = 0x8ebc6af09c88c6e3;
  const char* p = s.data();
  size_t n = s.size();
  uint64_t h = k0 ^ mix(n ^ k0, k1);
  for (; n > 16; p += 16, n -= 16) h = mix(load64(p) ^ k1, load64(p + 8) ^ h);
  uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = load64(p), b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p), b = load32(p + n - 4);
  } else if (n > 0) {
    auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
    a = byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
  }
  return mix(k1 ^ s.size(), mix(a ^ k1, b ^ h) ^ k2);
}

}  // namespace

void Blocklist::add(std::string_view reversed, std::string_view previous) {
  bool first = count_ % kBucket == 0;
  if (first) names_.resize((names_.size() + kAlign - 1) / kAlign * kAlign);
  front::put(names_, first ? 0 : front::shared_prefix(previous, reversed), reversed);
  ++count_;
}

void Blocklist::index() {
  // The room reserved past the last name is left as it is rather than
  // copied away from (which would hold the names twice for a moment); any
  // of its pages that were in use before go back to the system.
  release_pages(names_.data() + names_.size() + 1, names_.data() + names_.capacity());
  if (count_ == 0) return;
  // names_ holds less than kMaxText plus a few bytes a name, so a bucket's
  // start in kAlign bytes takes at most 30 bits and the tag at least 2.
  offset_bits_ = static_cast<unsigned>(std::bit_width(names_.size() / kAlign + 1));
  offset_mask_ = static_cast<uint32_t>((uint64_t{1} << offset_bits_) - 1);
  slots_.assign(count_ + count_ / 2 + 1, 0);
  // Each name's slot is fetched from memory kAhead names before it is
  // filled: filled at once, nearly every one waits for memory.
  constexpr size_t kAhead = 32;
  std::pair<uint64_t, uint32_t> waiting[kAhead];  // a name's hash and its slot's value
  auto place = [&](std::pair<uint64_t, uint32_t> name) {
    size_t i = home(name.first);
    while (slots_[i]) i = following(i);
    slots_[i] = tag(name.first) | name.second;
  };
  std::string name;
  for (size_t head = 0, n = 0; n < count_; head = (head + kAlign - 1) / kAlign * kAlign) {
    front::Reader reader(std::string_view(names_).substr(head));
    for (size_t end = std::min(count_, n + kBucket); n < end; ++n) {
      reader.next();
      name.assign(reader.name().rbegin(), reader.name().rend());
      uint64_t h = hash(name);
      __builtin_prefetch(&slots_[home(h)]);
      if (n >= kAhead) place(waiting[n % kAhead]);
      waiting[n % kAhead] = {h, static_cast<uint32_t>(head / kAlign + 1)};
    }
    head = static_cast<size_t>(reader.at() - names_.data());
  }
  for (size_t n = count_ > kAhead ? count_ - kAhead : 0; n < count_; ++n) place(waiting[n % kAhead]);
}

template <class F>
bool Blocklist::any_bucket(uint64_t h, F&& f) const {
  const uint32_t want = tag(h);
  for (size_t i = home(h); slots_[i]; i = following(i))
    if ((slots_[i] & ~offset_mask_) == want && f(names_.data() + ((slots_[i] & offset_mask_) - 1) * kAlign)) return true;
  return false;
}

bool Blocklist::contains_any(std::span<const std::string_view> names) const {
  if (slots_.empty()) return false;
  for (; !names.empty(); names = names.subspan(std::min(names.size(), kGroup))) {
    std::span<const std::string_view> group = names.first(std::min(names.size(), kGroup));
    uint64_t hashes[kGroup];
    for (size_t i = 0; i < group.size(); ++i) {
      hashes[i] = hash(group[i]);
      __builtin_prefetch(&slots_[home(hashes[i])]);
    }
    for (size_t i = 0; i < group.size(); ++i)
      any_bucket(hashes[i], [](const char* bucket) {
        __builtin_prefetch(bucket);
        __builtin_prefetch(bucket + 64);
        return false;
      });
    for (size_t i = 0; i < group.size(); ++i) {
      auto holds = [&](const char* bucket) {
        std::string_view rest(bucket, static_cast<size_t>(names_.data() + names_.size() - bucket));
        return front::holds_reversed(rest, group[i], kBucket);
      };
      if (any_bucket(hashes[i], holds)) return true;
    }
  }
  return false;
}

}  // namespace PurlowFilter
