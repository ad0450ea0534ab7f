#include "live/net_tick.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "networks/monitor.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "platform/clock.h"
#include "platform/proc.h"
#include "usage/settings.h"
#include "live/watch.h"

namespace net {

namespace {

uint64_t less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

store::Mark mark_of(const store::Boot& boot, Bytes counters) {
  return store::Mark{boot.time, {counters.first, counters.second}, boot.id};
}

// The texts the tick last wrote, the monitor's first the one it started
// with: a minute in which a record stood still writes nothing (each write is
// an fsync and a rename).
struct Written {
  std::string monitor;
  std::string mark;
};

// Writes `record` as `name` unless its text is what `last` holds; remembers what was written.
template <class T>
void write_changed(const char* name, const T& record, std::string* last) {
  auto text = store::to_json(record);
  if (last && text && *text == *last) return;
  if (store::write_document(store::file(name), text) && last) *last = std::move(*text);
}

// Saves as `save` does; with `written`, leaves alone a file whose record is
// what it last wrote there.
void save_changed(fw::App& app, const std::optional<store::Boot>& boot, Written* written) {
  bool all_saved = app.global<store::Log>().dirty.empty();
  if (!all_saved)
    app.update_global<store::Log>([&](store::Log& log, fw::App&) {
      log.save_in(store::file(""));
      all_saved = log.dirty.empty();
    });
  write_changed("monitor.json", app.global<monitor::Monitor>(), written ? &written->monitor : nullptr);
  const auto& usage = app.global<Usage>();
  if (all_saved && boot && usage.counted)
    write_changed("mark.json", mark_of(*boot, usage.last), written ? &written->mark : nullptr);
}

// While nothing shows the speed and its alert is off, the counters are read
// every five seconds, not every second: the counters are totals, so today's
// figures lose nothing, and the idle app wakes five times less. Each such
// read stands for the seconds it covers in the speed history, and a view
// that starts showing the speed gets a read at once.
constexpr double RESTING = 5.0;

// The task's own state; never saved.
struct Tick {
  std::chrono::nanoseconds last_time;
  uint32_t count = 0;  // the seconds the good reads stood for
  bool resting = false;
  fw::TimerId timer = 0;
  uint32_t above_secs = 0;
  bool warned = false;
  std::optional<store::Boot> boot;
  Written written;
};

// The sustained-speed stretch: the alert fires once per stretch above the
// threshold, `alert_mins` into it.
void check_speed(fw::App& app, Tick& t, double rate, double elapsed) {
  const Prefs& p = app.global<Prefs>();
  if (p.alert_speed == 0 || rate <= static_cast<double>(p.alert_speed)) {
    t.above_secs = 0;
    t.warned = false;
    return;
  }
  t.above_secs += static_cast<uint32_t>(std::round(elapsed));
  bool reached = t.above_secs >= 60u * p.alert_mins;
  if (reached && !t.warned) watch::alert(app, rate);
  t.warned = t.warned || reached;
}

// Whether adding `rate` after `totals` would leave `u` as it is: the same
// counters, and a full history of that rate only.
bool unchanged_by(const Usage& u, Bytes totals, std::pair<double, double> rate) {
  return u.counted && u.last == totals && u.rates.size() >= Usage::MAX_RATES &&
         std::ranges::all_of(u.rates, [&](const auto& r) { return r == rate; });
}

// One good read standing for `seconds` of history: rates, the speed check,
// today's totals and, every minute of reads, the save.
void apply(fw::App& app, Tick& t, Bytes totals, double elapsed, uint32_t seconds) {
  const Usage& now = app.global<Usage>();
  Bytes d = now.counted ? Bytes{less(totals.first, now.last.first), less(totals.second, now.last.second)} : Bytes{0, 0};
  std::pair rate{static_cast<double>(d.first) / elapsed, static_cast<double>(d.second) / elapsed};
  // Each update redraws the speed card and the popover.
  if (!unchanged_by(now, totals, rate))
    app.update_global<Usage>([&](Usage& u, fw::App&) {
      u.last = totals;
      u.counted = true;
      for (uint32_t i = 0; i < std::min<uint32_t>(seconds, Usage::MAX_RATES); ++i) {
        if (u.rates.size() >= Usage::MAX_RATES) u.rates.pop_front();
        u.rates.push_back(rate);
      }
    });
  check_speed(app, t, static_cast<double>(d.first + d.second) / elapsed, elapsed);
  // An update of the log rebuilds the window's view of it: a still second leaves it alone.
  if (d.first != 0 || d.second != 0) {
    auto network = app.global<Current>().key;
    app.update_global<store::Log>([&](store::Log& log, fw::App&) { log.add_total(d.first, d.second, network); });
  }
  uint32_t minutes = t.count / 60;
  t.count += seconds;
  if (t.count / 60 == minutes) return;
  save_changed(app, t.boot, &t.written);
  plan::alert(app);
  watch::spikes(app);
}

// Seconds to the next local hour. Resting reads end an hour as the reads of
// every second do, one second before it and on it, so that each hour's
// totals keep the same traffic either way.
double to_next_hour() {
  auto& clock = platform::clock();
  double now = clock.wall_precise();
  std::tm tm = clock.local(static_cast<int64_t>(std::floor(now)));
  return 3600.0 - (tm.tm_min * 60 + tm.tm_sec) - (now - std::floor(now));
}

void schedule(fw::App& app, const std::shared_ptr<Tick>& t);

void read(fw::App& app, const std::shared_ptr<Tick>& t) {
  if (auto totals = net::totals(app.global<Prefs>().adapter)) {
    auto now = platform::clock().monotonic();
    double elapsed = std::chrono::duration<double>(now - t->last_time).count();
    if (elapsed <= 0) elapsed = 1.0;
    t->last_time = now;
    auto seconds = t->resting ? std::max(1u, static_cast<uint32_t>(std::lround(elapsed))) : 1u;
    apply(app, *t, *totals, elapsed, seconds);
  }
  schedule(app, t);
}

void schedule(fw::App& app, const std::shared_ptr<Tick>& t) {
  t->resting = !app.observed<Usage>() && app.global<Prefs>().alert_speed == 0;
  double wait = t->resting ? std::min(RESTING, std::max(to_next_hour() - 1.0, 1.0)) : 1.0;
  t->timer = app.after(fw::seconds(wait), [t](fw::App& a) { read(a, t); });
}

}  // namespace

std::optional<store::Boot> this_boot() {
  auto time = platform::boot_time();
  if (!time) return std::nullopt;
  return store::Boot{*time, platform::boot_id()};
}

void credit_since_boot(store::Log& log, const std::optional<Bytes>& read, const store::Boot& boot) {
  Bytes counters = read.value_or(Bytes{0, 0});
  auto& clock = platform::clock();
  std::tm tm = clock.local(boot.time);
  int64_t boot_day = store::days_from_civil(int64_t{tm.tm_year} + 1900, static_cast<uint32_t>(tm.tm_mon + 1),
                                            static_cast<uint32_t>(tm.tm_mday));
  int64_t today = store::parse(store::now().first).value_or(0);
  Bytes d_today = counters;
  if (auto it = log.days.find(store::date(0)); it != log.days.end())
    d_today = {less(counters.first, it->second.total.down), less(counters.second, it->second.total.up)};
  Bytes credit{0, 0};
  auto mark = store::Mark::load();
  if (mark && mark->same_boot(boot)) {
    credit = {less(counters.first, mark->counters.down), less(counters.second, mark->counters.up)};
  } else if (boot_day == today) {
    credit = mark ? counters : d_today;
  }
  // Nothing to credit leaves today as it is: a day of zeros would only be written.
  if (credit.first != 0 || credit.second != 0) log.add_total(credit.first, credit.second, std::nullopt);
}

void tick_totals(fw::App& app, std::optional<store::Boot> boot) {
  auto t = std::make_shared<Tick>();
  t->last_time = platform::clock().monotonic();
  t->boot = boot;
  if (auto text = store::to_json(app.global<monitor::Monitor>())) t->written.monitor = std::move(*text);
  app.on_watched<Usage>([t](fw::App& a) {
        if (!t->resting) return;
        a.fg().cancel(t->timer);
        read(a, t);
      })
      .detach();
  schedule(app, t);
}

void rebase_counters(fw::App& app) {
  auto totals = net::totals(app.global<Prefs>().adapter);
  app.update_global<Usage>([&](Usage& u, fw::App&) {
    u.last = totals.value_or(Bytes{0, 0});
    u.counted = totals.has_value();
  });
  bool all_saved = false;
  app.update_global<store::Log>([&](store::Log& log, fw::App&) {
    log.save_in(store::file(""));
    all_saved = log.dirty.empty();
  });
  if (!all_saved || !totals) return;
  if (auto boot = this_boot()) mark_of(*boot, *totals).save();
}

}  // namespace net

void save(fw::App& app, const std::optional<store::Boot>& boot) { net::save_changed(app, boot, nullptr); }
