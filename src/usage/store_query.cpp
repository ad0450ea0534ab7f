// The read side of the usage log: usage lists, ranges of days, derived logs
// and the CSV export. Nothing here changes the log.
#include <algorithm>

#include <fmt/format.h>

#include "usage/store.h"
#include "usage/store_log.h"

namespace store {

namespace {

// Sums per name, in a table indexed by the names' ids: folding a year of days
// hashes no text.
class Sums {
 public:
  Sums() : sums_(fw::Name::count()) {}

  void add(fw::Name name, const Pair& p) {
    Sum& s = at(name);
    if (!s.seen) {
      s.seen = true;
      names_.resize(seen_++);
      names_.push_back(name);
    }
    s.pair += p;
  }
  // As `add`, without a branch on whether the name was seen before: where
  // that is close to a coin toss (a year of an app's hosts), mispredicting
  // it costs more than always storing the name.
  void add_mixed(fw::Name name, const Pair& p) {
    Sum& s = at(name);
    if (names_.size() < sums_.size()) names_.resize(sums_.size());
    names_[seen_] = name;
    seen_ += !s.seen;
    s.seen = true;
    s.pair += p;
  }
  template <class Map>
  void add_all(const Map& pairs) {
    for (const auto& [name, p] : pairs) add(name, p);
  }
  std::vector<std::pair<fw::Name, Pair>> list() const {
    std::vector<std::pair<fw::Name, Pair>> out;
    out.reserve(seen_);
    for (size_t i = 0; i < seen_; ++i) out.emplace_back(names_[i], sums_[names_[i].id()].pair);
    return out;
  }

 private:
  struct Sum {
    Pair pair;
    bool seen = false;
  };
  Sum& at(fw::Name name) {
    if (name.id() >= sums_.size()) sums_.resize(name.id() + 1);
    return sums_[name.id()];
  }

  std::vector<Sum> sums_;
  std::vector<fw::Name> names_;  // the first `seen_` are the names added, in order; room after them
  size_t seen_ = 0;
};

// Larger download + upload first, then names byte by byte.
UsageList ordered(std::vector<std::pair<fw::Name, Pair>> list, bool keep_zero) {
  if (!keep_zero) std::erase_if(list, [](const auto& e) { return e.second.sum() == 0; });
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.second.sum() != b.second.sum()) return a.second.sum() > b.second.sum();
    return a.first < b.first;
  });
  UsageList out;
  out.reserve(list.size());
  for (const auto& [name, p] : list) out.emplace_back(name.str(), p);
  return out;
}

Pair sum_hours(const Hours& hours) {
  Pair total;
  for (const auto& p : hours) total += p;
  return total;
}

Pair one_side(Pair p, bool download) { return download ? Pair{p.down, 0} : Pair{0, p.up}; }

Hours one_side(const Hours& hours, bool download) {
  Hours out;
  for (size_t h = 0; h < hours.size(); ++h) out[h] = one_side(hours[h], download);
  return out;
}

// The app's hosts of each day that has any.
std::vector<std::pair<const Day*, const HostPairs*>> hosts_of(DaySet days, std::string_view app) {
  std::vector<std::pair<const Day*, const HostPairs*>> out;
  for (const Day* d : days)
    if (const HostPairs* h = d ? d->hosts.get(app) : nullptr) out.emplace_back(d, h);
  return out;
}

}  // namespace

UsageList apps(DaySet days) {
  Sums sums;
  for (const Day* d : days)
    if (d) sums.add_all(d->apps);
  return ordered(sums.list(), false);
}

UsageList hosts(DaySet days, std::string_view app) {
  Sums sums;
  auto list = hosts_of(days, app);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i + 1 < list.size()) list[i + 1].second->prefetch();
    for (const auto& [host, p] : *list[i].second) sums.add_mixed(host, p);
  }
  return ordered(sums.list(), true);
}

std::set<std::string> guessed(DaySet days, std::string_view app) {
  // Per host id: 0 not counted, 1 counted and guessed on every such day, 2 confirmed.
  std::vector<uint8_t> state(fw::Name::count());
  // Per host id: the number of the last day that marked it guessed, from 1.
  std::vector<uint32_t> marked(state.size());
  std::vector<fw::Name> counted;
  uint32_t n = 0;
  for (const auto& [day, hosts] : hosts_of(days, app)) {
    ++n;
    if (std::optional<Guesses::Hosts> marks = day->guessed.get(app))
      for (fw::Name host : *marks)
        if (host.id() < marked.size()) marked[host.id()] = n;
    for (const auto& [host, p] : *hosts) {
      if (host.id() >= state.size()) {
        state.resize(host.id() + 1);
        marked.resize(host.id() + 1);
      }
      uint8_t& s = state[host.id()];
      if (s == 0) counted.push_back(host);
      s = marked[host.id()] != n ? 2 : std::max<uint8_t>(s, 1);
    }
  }
  std::set<std::string> out;
  for (fw::Name host : counted)
    if (state[host.id()] == 1) out.emplace(host.str());
  return out;
}

UsageList Log::networks(DaySet days) {
  Sums sums;
  for (const Day* d : days)
    if (d)
      for (const auto& [key, hours] : d->networks) sums.add(key, sum_hours(hours));
  return ordered(sums.list(), false);
}

std::vector<Entry> Log::last(size_t n) const {
  int64_t today = parse(now().first).value_or(0);
  std::vector<Entry> out;
  out.reserve(n);
  for (size_t i = n; i-- > 0;) {
    std::string key = key_of(today - static_cast<int64_t>(i));
    auto it = days.find(key);
    out.emplace_back(std::move(key), it == days.end() ? nullptr : &it->second);
  }
  return out;
}

std::ranges::subrange<Days::const_iterator> Log::days_in(std::string_view month) const {
  auto first = days.lower_bound(month);
  auto last = first;
  while (last != days.end() && std::string_view(last->first).starts_with(month)) ++last;
  return {first, last};
}

Days Log::only(std::string_view network) const {
  Days out;
  for (const auto& [key, day] : days) {
    const Hours* hours = day.networks.get(network);
    if (!hours) continue;
    Day d;
    d.hours = *hours;
    d.total = sum_hours(*hours);
    if (const Pairs* apps = day.net_apps.get(network)) d.apps = *apps;
    d.networks[network] = *hours;
    out.emplace_hint(out.end(), key, std::move(d));
  }
  return out;
}

Days Log::one_way(bool download) const {
  Days out;
  for (const auto& [key, day] : days) {
    Day d;
    d.total = one_side(day.total, download);
    d.hours = one_side(day.hours, download);
    d.apps = day.apps;
    for (auto& [app, p] : d.apps) p = one_side(p, download);
    d.networks = day.networks;
    for (auto& [net, hours] : d.networks) hours = one_side(hours, download);
    out.emplace_hint(out.end(), key, std::move(d));
  }
  return out;
}

std::string Log::csv() const {
  std::string out = "date,app,download,upload\n";
  for (const auto& [key, day] : days) {
    fmt::format_to(std::back_inserter(out), "{},All,{},{}\n", key, day.total.down, day.total.up);
    for (const auto& [app, p] : ordered({day.apps.begin(), day.apps.end()}, false)) {
      // The name is always quoted, its quotes doubled, so "All" or a comma in
      // a name never reads as another field.
      out += key;
      out += ",\"";
      for (char c : app) {
        if (c == '"') out += '"';
        out += c;
      }
      fmt::format_to(std::back_inserter(out), "\",{},{}\n", p.down, p.up);
    }
  }
  return out;
}

}  // namespace store
