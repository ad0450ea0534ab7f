// The packed guesses of a day.
#include "usage/guesses.h"

#include "framework/name_sort.h"

namespace store {

// Words are 2 or 4 bytes wide. A value above 0xFFFF widens every word to 4 bytes once, and stores
// never narrow again. Each old word is read with word(j) at the old width before the buffer is
// replaced.
void Guesses::fit(uint32_t v) {
  if (v <= 0xFFFF || width_ == 4) return;
  // Every word moves to 4 bytes.
  std::vector<uint8_t> wide(bytes_.size() * 2);
  for (size_t j = 0; j < words(); ++j) {
    uint32_t w = word(j);
    std::memcpy(wide.data() + 4 * j, &w, 4);
  }
  bytes_ = std::move(wide);
  width_ = 4;
}

void Guesses::set_word(size_t k, uint32_t v) {
  fit(v);
  std::memcpy(bytes_.data() + k * width_, &v, width_);
}

void Guesses::insert_word(size_t k, uint32_t v) {
  // fit runs first because it may change width_, and the position is computed from width_.
  fit(v);
  auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(k * width_);
  at = bytes_.insert(at, width_, 0);
  std::memcpy(&*at, &v, width_);
}

void Guesses::erase_word(size_t k) {
  auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(k * width_);
  bytes_.erase(at, at + width_);
}

size_t Guesses::entry_of(fw::Name app) {
  size_t i = lower(app);
  if (i < size() && !fw::KeyLess{}(app, this->app(i))) return i;
  // An empty store first gets an app count of 0 and one end offset of 0.
  if (bytes_.empty()) bytes_.assign(2 * width_, 0);  // no apps, and the end of no hosts
  size_t n = size();
  // The new app's hosts start where the next app's do: its range is empty.
  insert_word(offsets() + i, word(offsets() + i));
  insert_word(1 + i, app.id());
  set_word(0, static_cast<uint32_t>(n + 1));
  return i;
}

void Guesses::insert(fw::Name app) { entry_of(app); }

void Guesses::insert(fw::Name app, fw::Name host) {
  size_t i = entry_of(app);
  Hosts h = hosts(i);
  Ids at = std::lower_bound(h.begin(), h.end(), host, fw::KeyLess{});
  if (at != h.end() && !fw::KeyLess{}(host, *at)) return;
  size_t k = static_cast<size_t>(at - ids(0));
  // Every later app's start moves by one, including the final end offset at j == size().
  for (size_t j = i + 1; j <= size(); ++j) set_word(offsets() + j, word(offsets() + j) + 1);
  insert_word(k, host.id());
}

void Guesses::erase(fw::Name app, fw::Name host) {
  size_t i = lower(app);
  if (i == size() || fw::KeyLess{}(app, this->app(i))) return;
  Hosts h = hosts(i);
  Ids at = std::lower_bound(h.begin(), h.end(), host, fw::KeyLess{});
  if (at == h.end() || fw::KeyLess{}(host, *at)) return;
  erase_word(static_cast<size_t>(at - ids(0)));
  // The same shift as in insert, downward, after the host's word is gone.
  for (size_t j = i + 1; j <= size(); ++j) set_word(offsets() + j, word(offsets() + j) - 1);
}

bool Guesses::adopt(std::span<Entry> apps, std::span<fw::Name> hosts) {
  // Cleared first, so a false return for duplicate apps leaves an empty store.
  bytes_.clear();
  width_ = 2;
  auto by_app = [](const Entry& a, const Entry& b) { return a.app < b.app; };
  if (!std::is_sorted(apps.begin(), apps.end(), by_app)) fw::sort_by_name(apps, [](const Entry& e) { return e.app; });
  auto same = [](const Entry& a, const Entry& b) { return a.app == b.app; };
  if (std::adjacent_find(apps.begin(), apps.end(), same) != apps.end()) return false;
  if (apps.empty()) return true;
  std::vector<uint32_t> out;
  out.push_back(static_cast<uint32_t>(apps.size()));
  for (const Entry& e : apps) out.push_back(e.app.id());
  uint32_t start = 0;
  for (Entry& e : apps) {
    auto mine = hosts.subspan(e.first, e.count);
    if (!std::is_sorted(mine.begin(), mine.end())) fw::sort_by_name(mine, [](fw::Name n) { return n; });
    // Hosts are deduplicated in place: the count shrinks while e.first stays the same.
    e.count = static_cast<uint32_t>(std::unique(mine.begin(), mine.end()) - mine.begin());
    out.push_back(start);
    start += e.count;
  }
  out.push_back(start);
  for (const Entry& e : apps)
    for (fw::Name h : hosts.subspan(e.first, e.count)) out.push_back(h.id());
  // The width is chosen once, from the largest word, before any word is written.
  width_ = *std::max_element(out.begin(), out.end()) > 0xFFFF ? 4 : 2;
  bytes_.resize(out.size() * width_);
  for (size_t k = 0; k < out.size(); ++k) set_word(k, out[k]);
  return true;
}

bool Guesses::operator==(const Guesses& o) const {
  if (width_ == o.width_) return bytes_ == o.bytes_;
  // Stores of different widths are compared word by word, so a widened store equals a narrow one
  // holding the same words.
  if (words() != o.words()) return false;
  for (size_t k = 0; k < words(); ++k)
    if (word(k) != o.word(k)) return false;
  return true;
}

}  // namespace store
