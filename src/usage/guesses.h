// The hosts of each app that a day knows only from reverse lookups. A busy
// day has a few for each of its apps, so they are kept packed in one block
// of 32-bit words per day rather than as a map entry and a set per app.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "framework/flat_map.h"
#include "framework/index_iterator.h"
#include "framework/name.h"

namespace store {

// App → its guessed hosts, both in byte order of the names. The block holds
// words: the number of apps n, the apps' name ids, n + 1 offsets where each
// app's hosts start (the last one is where they end), then the hosts' name
// ids. Words take 2 bytes, or 4 once a number outgrows 16 bits.
class Guesses {
 public:
  // Reads a run of name ids as Names.
  class Ids {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = fw::Name;
    using difference_type = std::ptrdiff_t;
    using reference = fw::Name;
    using pointer = void;

    Ids() = default;
    Ids(const uint8_t* p, unsigned width) : p_(p), width_(width) {}
    fw::Name operator*() const { return fw::Name::from_id(read_word(p_, width_)); }
    fw::Name operator[](difference_type i) const { return *(*this + i); }
    Ids& operator++() { return *this += 1; }
    Ids operator++(int) {
      Ids old = *this;
      *this += 1;
      return old;
    }
    Ids& operator--() { return *this -= 1; }
    Ids operator--(int) {
      Ids old = *this;
      *this -= 1;
      return old;
    }
    Ids& operator+=(difference_type n) {
      p_ += n * static_cast<difference_type>(width_);
      return *this;
    }
    Ids& operator-=(difference_type n) { return *this += -n; }
    friend Ids operator+(Ids a, difference_type n) { return a += n; }
    friend Ids operator+(difference_type n, Ids a) { return a += n; }
    friend Ids operator-(Ids a, difference_type n) { return a -= n; }
    friend difference_type operator-(Ids a, Ids b) { return (a.p_ - b.p_) / static_cast<difference_type>(a.width_); }
    friend bool operator==(Ids a, Ids b) { return a.p_ == b.p_; }
    friend auto operator<=>(Ids a, Ids b) { return a.p_ <=> b.p_; }
    const uint8_t* raw() const { return p_; }

   private:
    const uint8_t* p_ = nullptr;
    unsigned width_ = 2;
  };

  // One app's hosts.
  class Hosts {
   public:
    Hosts(Ids first, Ids last) : first_(first), last_(last) {}
    Ids begin() const { return first_; }
    Ids end() const { return last_; }
    size_t size() const { return static_cast<size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }
    template <class Q>
    bool contains(const Q& host) const {
      Ids it = std::lower_bound(first_, last_, host, fw::KeyLess{});
      return it != last_ && !fw::KeyLess{}(host, *it);
    }

   private:
    Ids first_, last_;
  };

  using value_type = std::pair<fw::Name, Hosts>;

  using const_iterator = fw::IndexIterator<Guesses, value_type>;

  // An app's hosts as read from a file: `count` hosts from `first` of a shared list.
  struct Entry {
    fw::Name app;
    uint32_t first = 0, count = 0;
  };

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // The number of apps.
  size_t size() const { return bytes_.empty() ? 0 : word(0); }
  bool empty() const { return size() == 0; }

  // The hosts of `app`, or none when the day has no entry for it.
  template <class Q>
  std::optional<Hosts> get(const Q& app) const {
    size_t i = lower(app);
    if (i == size() || fw::KeyLess{}(app, this->app(i))) return std::nullopt;
    return hosts(i);
  }

  // Gives `app` an entry, with no hosts when it had none.
  void insert(fw::Name app);
  // Adds `host` to the hosts of `app`.
  void insert(fw::Name app, fw::Name host);
  // Takes `host` from the hosts of `app`; the app keeps its entry.
  void erase(fw::Name app, fw::Name host);

  // Replaces the entries with `apps`, whose hosts are ranges of `hosts`, in
  // any order; repeated hosts of an app collapse. False when two entries
  // share an app (the guesses are then left empty).
  bool adopt(std::span<Entry> apps, std::span<fw::Name> hosts);

  bool operator==(const Guesses& o) const;

 private:
  friend const_iterator;
  value_type entry(size_t i) const { return {app(i), hosts(i)}; }
  static uint32_t read_word(const uint8_t* p, unsigned width) {
    if (width == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  size_t words() const { return bytes_.size() / width_; }
  uint32_t word(size_t k) const { return read_word(bytes_.data() + k * width_, width_); }
  // Makes words wide enough for `v`.
  void fit(uint32_t v);
  void set_word(size_t k, uint32_t v);
  void insert_word(size_t k, uint32_t v);
  void erase_word(size_t k);
  fw::Name app(size_t i) const { return fw::Name::from_id(word(1 + i)); }
  size_t offsets() const { return 1 + size(); }
  size_t hosts_start() const { return 2 + 2 * size(); }
  Ids ids(size_t k) const { return Ids(bytes_.data() + k * width_, width_); }
  Hosts hosts(size_t i) const {
    return {ids(hosts_start() + word(offsets() + i)), ids(hosts_start() + word(offsets() + i + 1))};
  }
  template <class Q>
  size_t lower(const Q& app) const {
    if (empty()) return 0;
    Ids first = ids(1);
    return static_cast<size_t>(std::lower_bound(first, first + static_cast<std::ptrdiff_t>(size()), app, fw::KeyLess{}) - first);
  }
  // The index of `app`'s entry, made when missing.
  size_t entry_of(fw::Name app);

  std::vector<uint8_t> bytes_;  // the words; empty when there are no apps
  unsigned width_ = 2;          // bytes a word
};

}  // namespace store
