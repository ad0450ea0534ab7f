// The usage log: one `Day` record per local date, kept in memory for the life
// of the app and on disk as one JSON file per month in the folder "usage";
// the interface-counter `Mark` of the last complete save; and the read-side
// queries over sets of days.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/flat_map.h"
#include "framework/json.h"
#include "framework/name.h"
#include "usage/guesses.h"
#include "usage/hosts.h"
#include "usage/net.h"
#include "usage/pairs.h"

namespace store {

// App names, network keys and hosts are interned: a year of days holds one
// copy of each, shared with every log filtered from it.
struct Day {
  Pair total;
  Hours hours{};
  Pairs apps;
  fw::FlatMap<fw::Name, Hours> networks;
  fw::FlatMap<fw::Name, Pairs> net_apps;
  fw::FlatMap<fw::Name, HostPairs> hosts;
  fw::FlatMap<fw::Name, uint64_t> blocked;
  Guesses guessed;

  bool operator==(const Day&) const = default;
};

// Date key → day, in date order.
using Days = std::map<std::string, Day, std::less<>>;

void write_json(json::Writer& w, const Day& d);
bool read_json(json::Reader& r, Day& d);
// A month file, or the legacy single-file log: {date key: Day, …}.
void write_json(json::Writer& w, const Days& days);
bool read_json(json::Reader& r, Days& days);

// The sampler's per-app deltas (`apps::AppBytes`) and the per-(app, host)
// deltas of the sampler and the filter link.
using AppDeltas = std::unordered_map<std::string, net::Bytes>;
using HostDeltas = hosts::AppHostBytes;

// A date key with the log's day of that key, or null.
using Entry = std::pair<std::string, const Day*>;

struct Log {
  Days days;
  // Months whose file is out of date.
  std::set<std::string, std::less<>> dirty;

  // The log of the data folder.
  static Log load();
  // Reads the month files of `folder` (and migrates a legacy "usage.json"),
  // on `threads` threads at once (0: one per core, up to eight), each file
  // in pieces of about `piece` bytes cut between days (0: a quarter of a
  // megabyte). The threads' heaps keep the room they read into, megabytes
  // of it unused at the end: `platform::trim_heaps` gives that back, and
  // can wait until the log is in use.
  static Log load_in(const std::string& folder, size_t threads = 0, size_t piece = 0);
  // Writes every dirty month; the months that fail stay dirty.
  void save_in(const std::string& folder);

  // Today's day, created when missing, and the current hour; marks the month dirty.
  std::pair<Day&, uint32_t> today_mut();
  void add_total(uint64_t down, uint64_t up, const std::optional<std::string>& network);
  void add_apps(AppDeltas deltas, const std::optional<std::string>& network);
  void add_hosts(HostDeltas deltas, bool guessed);
  void add_blocked(std::string_view app, uint64_t n);

  // ---- queries
  // The last `n` days up to today, oldest first, each with its day or null.
  std::vector<Entry> last(size_t n) const;
  // The stretch of days of one month ("YYYY-MM"), in date order.
  std::ranges::subrange<Days::const_iterator> days_in(std::string_view month) const;
  // The log as seen on one network: hours, totals and apps of that network only.
  Days only(std::string_view network) const;
  // Every day with one side of each pair kept (true: downloads, false: uploads).
  Days one_way(bool download) const;
  // The whole log as CSV text: a total row per day, then its apps.
  std::string csv() const;
  // Interface bytes per network key over the days; zero totals left out.
  static std::vector<std::pair<std::string, Pair>> networks(std::span<const Day* const> days);
};

// A usage list: (name, pair), by download + upload descending, then name.
using UsageList = std::vector<std::pair<std::string, Pair>>;

// A day set: references to days in the caller's order; null is an absent day.
using DaySet = std::span<const Day* const>;

inline const Day* day_ptr(const Day& d) { return &d; }
inline const Day* day_ptr(const Day* d) { return d; }
template <class K, class D>
const Day* day_ptr(const std::pair<K, D>& entry) {
  return day_ptr(entry.second);
}
// The days of any range of days, day pointers or (key, day) entries.
template <class R>
std::vector<const Day*> day_set(const R& range) {
  std::vector<const Day*> out;
  for (const auto& e : range) out.push_back(day_ptr(e));
  return out;
}

// Bytes per app over the days; apps at zero left out.
UsageList apps(DaySet days);
// Bytes per host of one app over the days; zero hosts stay.
UsageList hosts(DaySet days, std::string_view app);
// Hosts of the app that the days know only from reverse lookups.
std::set<std::string> guessed(DaySet days, std::string_view app);

// One boot of the machine: its boot time and, where the kernel gives one, its
// id. The boot time moves when the wall clock is stepped; the id does not.
struct Boot {
  int64_t time = 0;  // Unix seconds
  std::optional<std::string> id;
  bool operator==(const Boot&) const = default;
};

struct Mark {
  int64_t boot = 0;
  Pair counters;
  std::optional<std::string> boot_id;  // "boot_id", absent from older files

  // Whether the mark was written during `b`: by the id when both have one,
  // else by the boot time.
  bool same_boot(const Boot& b) const;

  bool operator==(const Mark&) const = default;

  // "mark.json" of the data folder; none when missing or invalid.
  static std::optional<Mark> load();
  void save() const;
};

void write_json(json::Writer& w, const Mark& m);
bool read_json(json::Reader& r, Mark& m);

}  // namespace store
