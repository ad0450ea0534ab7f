/*
 * Posts desktop notices for apps that use the network for the first time, for unusual upload days
 * and for sustained speed, and builds the rows of unusual apps. Notices about one app carry its
 * actions only while the filter is on. Upload spikes come from `upload_spikes`, which both the
 * notices and the rows use. `Told` remembers each day's spike notices so that each is posted once.
 */
#include "live/watch.h"

#include <algorithm>

#include <fmt/format.h>

#include "firewall/filter.h"
#include "framework/bytes.h"
#include "platform/desktop.h"
#include "usage/net.h"
#include "usage/settings.h"
#include "usage/store.h"

namespace watch {

namespace {

// Alerts about one app carry its actions only while the filter can block.
std::optional<std::pair<std::string, std::string>> actions_for(fw::App& app, const std::string& name) {
  const auto* f = app.try_global<filter::Filter>();
  if (f && f->state == filter::FilterState::On) return std::pair<std::string, std::string>{"app", name};
  return std::nullopt;
}

std::string usually(const Spike& s, std::string_view words) {
  // The first placeholder takes today's bytes and the second the average, both to two decimals;
  // `runtime` lets the format text be a parameter.
  return fmt::format(fmt::runtime(words), fw::fmt_bytes(s.today, 2), fw::fmt_bytes(s.average, 2));
}

}  // namespace

void new_apps(fw::App& app, const std::vector<std::string>& names) {
  std::vector<std::string> added;
  app.update_global<Known>([&](Known& known, fw::App&) { added = known.add(names); });
  const auto* log = app.try_global<store::Log>();
  // `add` returns only the names not known before; a log of two days or fewer stays silent, since
  // at first every app would be new.
  if (added.empty() || !app.global<Prefs>().new_apps || !log || log->days.size() <= 2) return;
  for (const auto& name : added)
    desktop::post(fmt::format("{} used the network for the first time", name), actions_for(app, name));
}

std::vector<Spike> upload_spikes(const store::Log& log) {
  auto last = log.last(31);
  // The last slot is today, and it may be empty.
  const store::Day* today = last.back().second;
  std::vector<const store::Day*> before;
  for (size_t i = 0; i + 1 < last.size(); ++i)
    if (last[i].second) before.push_back(last[i].second);
  if (!today || before.empty()) return {};
  std::vector<Spike> out;
  for (const auto& [name, p] : today->apps) {
    uint64_t sum = 0;
    for (const auto* d : before)
      if (const store::Pair* q = d->apps.get(name)) sum += q->up;
    // Days without a record are left out, not counted as zero: 30 MB over 3 recorded days gives 10
    // MB, so 60 MB today is a spike (above 50 MB and above 30 MB).
    uint64_t average = sum / before.size();
    // The 128-bit product cannot overflow when the average is tripled.
    if (p.up > 50'000'000 && p.up > static_cast<unsigned __int128>(average) * 3) out.push_back({name, p.up, average});
  }
  return out;
}

void spikes(fw::App& app) {
  if (!app.global<Prefs>().new_apps) return;
  std::string today = store::date(0);
  auto found = upload_spikes(app.global<store::Log>());
  if (found.empty()) return;
  std::vector<Spike> fresh;
  app.update_global<Told>([&](Told& told, fw::App&) {
    for (auto& s : found)
      if (told.texts.insert(today + " " + s.app).second) fresh.push_back(std::move(s));
  });
  for (const auto& s : fresh) desktop::post(s.app + " " + usually(s, "uploaded {} today, usually {} a day"), actions_for(app, s.app));
}

void alert(fw::App& app, double rate) {
  const Prefs& prefs = app.global<Prefs>();
  desktop::post(fmt::format("Traffic over {} for {} min (now {})", net::fmt_speed(static_cast<double>(prefs.alert_speed)),
                          prefs.alert_mins, net::fmt_speed(rate)));
}

std::vector<Unusual> unusual(const store::Log& log, const Known& known) {
  std::string week_ago = store::date(7);
  std::vector<Unusual> rows;
  // New apps only once the log reaches back a week, or every app would be new.
  if (!log.days.empty() && log.days.begin()->first <= week_ago)
    for (const auto& [app, first] : known.first_seen)
      if (first > week_ago) rows.push_back({app, "First seen " + store::label(first)});
  for (const auto& s : upload_spikes(log)) rows.push_back({s.app, usually(s, "Uploaded {} today, usually {} a day")});
  // Sorting by app, then by text, keeps the rows in the same order from call to call.
  std::sort(rows.begin(), rows.end(), [](const Unusual& a, const Unusual& b) {
    return a.app != b.app ? a.app < b.app : a.text < b.text;
  });
  return rows;
}

}  // namespace watch
