// The packed guesses of a day.
#include "usage/guesses.h"

#include "framework/name_sort.h"

namespace store {

size_t Guesses::entry(fw::Name app) {
  size_t i = lower(app);
  if (i < size() && !fw::KeyLess{}(app, this->app(i))) return i;
  if (words_.empty()) words_ = {0, 0};  // no apps, and the end of no hosts
  size_t n = size();
  // The new app's hosts start where the next app's do: its range is empty.
  uint32_t start = words_[offsets() + i];
  auto at = [&](size_t k) { return words_.begin() + static_cast<std::ptrdiff_t>(k); };
  words_.insert(at(offsets() + i), start);
  words_.insert(at(1 + i), app.id());
  words_[0] = static_cast<uint32_t>(n + 1);
  return i;
}

void Guesses::insert(fw::Name app) { entry(app); }

void Guesses::insert(fw::Name app, fw::Name host) {
  size_t i = entry(app);
  Hosts h = hosts(i);
  Ids at = std::lower_bound(h.begin(), h.end(), host, fw::KeyLess{});
  if (at != h.end() && !fw::KeyLess{}(host, *at)) return;
  words_.insert(words_.begin() + (at.raw() - words_.data()), host.id());
  for (size_t k = i + 1; k <= size(); ++k) ++words_[offsets() + k];
}

void Guesses::erase(fw::Name app, fw::Name host) {
  size_t i = lower(app);
  if (i == size() || fw::KeyLess{}(app, this->app(i))) return;
  Hosts h = hosts(i);
  Ids at = std::lower_bound(h.begin(), h.end(), host, fw::KeyLess{});
  if (at == h.end() || fw::KeyLess{}(host, *at)) return;
  words_.erase(words_.begin() + (at.raw() - words_.data()));
  for (size_t k = i + 1; k <= size(); ++k) --words_[offsets() + k];
}

bool Guesses::adopt(std::span<Entry> apps, std::span<fw::Name> hosts) {
  words_.clear();
  auto by_app = [](const Entry& a, const Entry& b) { return a.app < b.app; };
  if (!std::is_sorted(apps.begin(), apps.end(), by_app)) fw::sort_by_name(apps, [](const Entry& e) { return e.app; });
  auto same = [](const Entry& a, const Entry& b) { return a.app == b.app; };
  if (std::adjacent_find(apps.begin(), apps.end(), same) != apps.end()) return false;
  if (apps.empty()) return true;
  size_t total = 0;
  for (Entry& e : apps) {
    auto mine = hosts.subspan(e.first, e.count);
    if (!std::is_sorted(mine.begin(), mine.end())) fw::sort_by_name(mine, [](fw::Name n) { return n; });
    e.count = static_cast<uint32_t>(std::unique(mine.begin(), mine.end()) - mine.begin());
    total += e.count;
  }
  words_.reserve(2 + 2 * apps.size() + total);
  words_.push_back(static_cast<uint32_t>(apps.size()));
  for (const Entry& e : apps) words_.push_back(e.app.id());
  uint32_t start = 0;
  for (const Entry& e : apps) {
    words_.push_back(start);
    start += e.count;
  }
  words_.push_back(start);
  for (const Entry& e : apps)
    for (fw::Name h : hosts.subspan(e.first, e.count)) words_.push_back(h.id());
  return true;
}

}  // namespace store
