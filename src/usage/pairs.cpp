// The packed host maps.
#include "usage/pairs.h"

#include <algorithm>
#include <limits>

namespace store {

namespace {

bool narrow(const Pair& p) {
  constexpr uint64_t MAX = std::numeric_limits<uint32_t>::max();
  return p.down <= MAX && p.up <= MAX;
}

void put(uint32_t* w, const Pair& p, bool wide) {
  if (!wide) {
    w[1] = static_cast<uint32_t>(p.down);
    w[2] = static_cast<uint32_t>(p.up);
    return;
  }
  w[1] = static_cast<uint32_t>(p.down);
  w[2] = static_cast<uint32_t>(p.down >> 32);
  w[3] = static_cast<uint32_t>(p.up);
  w[4] = static_cast<uint32_t>(p.up >> 32);
}

}  // namespace

bool HostPairs::adopt(std::span<value_type> items) {
  auto by_name = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  if (!std::is_sorted(items.begin(), items.end(), by_name)) std::sort(items.begin(), items.end(), by_name);
  words_.clear();
  wide_ = false;
  auto same = [](const value_type& a, const value_type& b) { return a.first == b.first; };
  if (std::adjacent_find(items.begin(), items.end(), same) != items.end()) return false;
  wide_ = !std::all_of(items.begin(), items.end(), [](const value_type& e) { return narrow(e.second); });
  words_.resize(items.size() * stride());
  uint32_t* w = words_.data();
  for (const auto& [name, p] : items) {
    w[0] = name.id();
    put(w, p, wide_);
    w += stride();
  }
  return true;
}

bool HostPairs::operator==(const HostPairs& o) const {
  if (wide_ == o.wide_) return words_ == o.words_;
  return std::equal(begin(), end(), o.begin(), o.end());
}

void HostPairs::set(size_t i, const Pair& p) {
  if (!wide_ && !narrow(p)) widen();
  put(&words_[i * stride()], p, wide_);
}

void HostPairs::insert(size_t i, fw::Name key) {
  auto at = words_.begin() + static_cast<std::ptrdiff_t>(i * stride());
  at = words_.insert(at, stride(), 0);
  *at = key.id();
}

void HostPairs::widen() {
  std::vector<uint32_t> wide;
  wide.resize(size() * 5);
  uint32_t* w = wide.data();
  for (size_t i = 0; i < size(); ++i, w += 5) {
    w[0] = words_[i * 3];
    put(w, value(i), true);
  }
  words_ = std::move(wide);
  wide_ = true;
}

}  // namespace store
