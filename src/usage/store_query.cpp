// The read side of the usage log: usage lists, ranges of days, derived logs
// and the CSV export. Nothing here changes the log.
#include <algorithm>

#include <fmt/format.h>

#include "usage/store.h"
#include "usage/store_log.h"

namespace store {

namespace {

// Sums keyed by views into the days' own names, so folding allocates no names.
using Sums = std::unordered_map<std::string_view, Pair>;

void add_all(Sums& sums, const Pairs& pairs) {
  for (const auto& [name, p] : pairs) sums[name] += p;
}

// Larger download + upload first, then names byte by byte.
UsageList ordered(const Sums& sums, bool keep_zero) {
  UsageList out;
  out.reserve(sums.size());
  for (const auto& [name, p] : sums)
    if (keep_zero || p.sum() != 0) out.emplace_back(std::string(name), p);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second.sum() != b.second.sum()) return a.second.sum() > b.second.sum();
    return a.first < b.first;
  });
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
std::vector<std::pair<const Day*, const Pairs*>> hosts_of(DaySet days, std::string_view app, size_t& count) {
  std::vector<std::pair<const Day*, const Pairs*>> out;
  count = 0;
  for (const Day* d : days)
    if (const Pairs* h = d ? d->hosts.get(app) : nullptr) {
      out.emplace_back(d, h);
      count += h->size();
    }
  return out;
}

}  // namespace

UsageList apps(DaySet days) {
  Sums sums;
  for (const Day* d : days)
    if (d) add_all(sums, d->apps);
  return ordered(sums, false);
}

UsageList hosts(DaySet days, std::string_view app) {
  size_t count;
  auto found = hosts_of(days, app, count);
  Sums sums;
  sums.reserve(count);
  for (const auto& [day, h] : found) add_all(sums, *h);
  return ordered(sums, true);
}

std::set<std::string> guessed(DaySet days, std::string_view app) {
  size_t count;
  auto found = hosts_of(days, app, count);
  // host → confirmed on some day of the set
  std::unordered_map<std::string_view, bool> seen;
  seen.reserve(count);
  for (const auto& [day, counted] : found) {
    const fw::FlatSet<std::string>* marks = day->guessed.get(app);
    for (const auto& [host, p] : *counted) {
      bool confirmed = !marks || !marks->contains(host);
      seen[host] |= confirmed;
    }
  }
  std::set<std::string> out;
  for (const auto& [host, confirmed] : seen)
    if (!confirmed) out.emplace(host);
  return out;
}

UsageList Log::networks(DaySet days) {
  Sums sums;
  for (const Day* d : days)
    if (d)
      for (const auto& [key, hours] : d->networks) sums[key] += sum_hours(hours);
  return ordered(sums, false);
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
    const Day* one[] = {&day};
    for (const auto& [app, p] : apps(one)) {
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
