// The hosts of each app that a day knows only from reverse lookups. A busy
// day has a few for each of its apps, so they are kept packed in one block
// of 32-bit words per day rather than as a map entry and a set per app.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
// the number of apps n, the apps' name ids, n + 1 offsets where each app's
// hosts start (the last one is where they end), then the hosts' name ids.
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
    explicit Ids(const uint32_t* p) : p_(p) {}
    fw::Name operator*() const { return fw::Name::from_id(*p_); }
    fw::Name operator[](difference_type i) const { return fw::Name::from_id(p_[i]); }
    Ids& operator++() { return *this += 1; }
    Ids operator++(int) {
      Ids old = *this;
      ++p_;
      return old;
    }
    Ids& operator--() { return *this -= 1; }
    Ids operator--(int) {
      Ids old = *this;
      --p_;
      return old;
    }
    Ids& operator+=(difference_type n) {
      p_ += n;
      return *this;
    }
    Ids& operator-=(difference_type n) {
      p_ -= n;
      return *this;
    }
    friend Ids operator+(Ids a, difference_type n) { return a += n; }
    friend Ids operator+(difference_type n, Ids a) { return a += n; }
    friend Ids operator-(Ids a, difference_type n) { return a -= n; }
    friend difference_type operator-(Ids a, Ids b) { return a.p_ - b.p_; }
    friend auto operator<=>(Ids a, Ids b) = default;
    const uint32_t* raw() const { return p_; }

   private:
    const uint32_t* p_ = nullptr;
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
  size_t size() const { return words_.empty() ? 0 : words_[0]; }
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

  bool operator==(const Guesses&) const = default;

 private:
  friend const_iterator;
  value_type entry(size_t i) const { return {app(i), hosts(i)}; }
  fw::Name app(size_t i) const { return fw::Name::from_id(words_[1 + i]); }
  size_t offsets() const { return 1 + size(); }
  size_t hosts_start() const { return 2 + 2 * size(); }
  Hosts hosts(size_t i) const {
    const uint32_t* base = words_.data() + hosts_start();
    return {Ids(base + words_[offsets() + i]), Ids(base + words_[offsets() + i + 1])};
  }
  template <class Q>
  size_t lower(const Q& app) const {
    if (empty()) return 0;
    Ids first(words_.data() + 1);
    return static_cast<size_t>(std::lower_bound(first, first + static_cast<std::ptrdiff_t>(size()), app, fw::KeyLess{}) - first);
  }
  // The index of `app`'s entry, made when missing.
  size_t entry(fw::Name app);

  std::vector<uint32_t> words_;  // empty when there are no apps
};

}  // namespace store
