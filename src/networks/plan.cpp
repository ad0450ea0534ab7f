/*
 * Works out how much of the data plan has been used and posts notifications at its thresholds.
 * `used` walks the billing period that `plan::period` gives for today and sums the log's hourly
 * downloads (and uploads when they count), skipping the hours `free_hour` marks free and, when the
 * plan names a network, reading only that network's hours. `alert` compares that sum with the cap
 * and records the (period, level) pair through `edit`, which saves "plan.json", so each level is
 * posted once per period. The steppers each change one field.
 */
#include "networks/plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "framework/bytes.h"
#include "platform/desktop.h"
#include "usage/settings.h"

namespace {

constexpr uint64_t GB = 1'000'000'000;

// Today's day number from the store's clock text; 0 when that text does not parse.
int64_t today_number() { return store::parse(store::now().first).value_or(0); }

// `value` + `step` wrapped into [base, base + count), in signed arithmetic so
// that a stored value outside the range cannot wrap around the type.
uint8_t cycle(uint8_t value, int32_t step, int64_t base, int64_t count) {
  // Example: value 28, step +1, base 1, count 28 gives (28 - 1 + 1) % 28 = 0, so 1. Value 1, step
  // -1 gives -1, because C++ `%` keeps the sign, so 28 is added and the result is 28. A stored 200
  // gives 200 % 28 = 4, so 5.
  int64_t k = (int64_t{value} - base + step) % count;
  return static_cast<uint8_t>((k < 0 ? k + count : k) + base);
}

}  // namespace

Plan Plan::load() { return store::read<Plan>(store::file("plan.json")).value_or(Plan{}); }

uint64_t Plan::used(const store::Log& log) const {
  auto [first, end] = plan::period(reset_day, today_number());
  uint64_t sum = 0;
  // The period is half-open [first, end), walked one day number at a time; days missing from the
  // log add nothing.
  for (int64_t d = first; d < end; ++d) {
    auto it = log.days.find(store::key_of(d));
    if (it == log.days.end()) continue;
    const store::Day& day = it->second;
    // With a plan network, only that network's hours count and a day without it adds nothing; with
    // none, the day's overall hours are used.
    const store::Hours* hours = network ? day.networks.get(*network) : &day.hours;
    if (!hours) continue;
    for (uint32_t h = 0; h < hours->size(); ++h) {
      if (plan::free_hour(*this, h)) continue;
      sum += (*hours)[h].down;
      if (upload_counts) sum += (*hours)[h].up;
    }
  }
  return sum;
}

void Plan::step_cap(int32_t step) {
  // `lower_bound` finds the cap's place on the ladder. A value between rungs, such as 7, lands on
  // 10's slot (position 5), so +1 gives 15 and -1 gives 5. A cap above 2000 starts again from
  // position 0.
  auto at = std::lower_bound(plan::CAPS.begin(), plan::CAPS.end(), cap_gb);
  int64_t pos = at == plan::CAPS.end() ? 0 : at - plan::CAPS.begin();
  // Clamped, not wrapped: stepping down from 0 stays at 0 and stepping up from 2000 stays at 2000.
  pos = std::clamp<int64_t>(pos + step, 0, plan::CAPS.size() - 1);
  uint32_t next = plan::CAPS[static_cast<size_t>(pos)];
  // An unchanged cap keeps `alerted`, so stepping against either end of the ladder does not re-arm
  // the notifications.
  if (next == cap_gb) return;
  cap_gb = next;
  alerted = {0, 0};
}

void Plan::step_reset_day(int32_t step) { reset_day = cycle(reset_day, step, 1, 28); }
void Plan::step_free_from(int32_t step) { free_from = cycle(free_from, step, 0, 24); }
void Plan::step_free_to(int32_t step) { free_to = cycle(free_to, step, 0, 24); }

void Plan::step_network(const Networks& networks, int32_t step) {
  // The first choice is none (all networks), followed by every known key in the map's byte order.
  std::vector<std::optional<std::string>> choices{std::nullopt};
  for (const auto& [key, named] : networks.map) choices.emplace_back(key);
  network = settings::step(choices, network, step);
}

void write_json(json::Writer& w, const Plan& p) {
  w.begin_object();
  w.field("cap_gb", p.cap_gb);
  w.field("upload_counts", p.upload_counts);
  w.field("free_from", p.free_from);
  w.field("free_to", p.free_to);
  w.field("reset_day", p.reset_day);
  w.field("network", p.network);
  w.key("alerted");
  w.begin_array();
  w.value(p.alerted.first);
  w.value(p.alerted.second);
  w.end_array();
  w.end_object();
}

bool read_json(json::Reader& r, Plan& p) {
  p = Plan{};
  return r.object([&](std::string_view k) {
    if (k == "cap_gb") return r.read(p.cap_gb);
    if (k == "upload_counts") return r.read(p.upload_counts);
    if (k == "free_from") return r.read(p.free_from);
    if (k == "free_to") return r.read(p.free_to);
    if (k == "reset_day") return r.read(p.reset_day);
    if (k == "network") return r.read(p.network);
    // "alerted" must hold exactly two numbers: a third element fails inside the callback, and
    // fewer fail through the count checked after the array.
    if (k == "alerted") {
      size_t n = 0;
      return r.array([&](size_t i) {
        n = i + 1;
        if (i == 0) return r.read(p.alerted.first);
        if (i == 1) return r.read(p.alerted.second);
        return r.fail("expected two numbers");
      }) && (n == 2 || r.fail("expected two numbers"));
    }
    return r.skip();
  });
}

namespace plan {

Period period(uint8_t reset_day, int64_t today) {
  // Clamped to 1..28 so that the reset day exists in every month, February included.
  uint32_t reset = std::clamp<uint32_t>(reset_day, 1, 28);
  store::Civil c = store::civil_from_days(today);
  int64_t y = c.year;
  uint32_t m = c.month;
  // Before the reset day, the period began in the previous month. Example: reset 15, today 3 March
  // gives 15 February to 15 March; today 20 March gives 15 March to 15 April. A January date
  // before the reset goes back to December of the year before.
  if (c.day < reset) {
    if (--m == 0) m = 12, --y;
  }
  int64_t first = store::days_from_civil(y, m, reset);
  int64_t end = m == 12 ? store::days_from_civil(y + 1, 1, reset) : store::days_from_civil(y, m + 1, reset);
  return {first, end};
}

bool free_hour(const Plan& p, uint32_t h) {
  // When free_from < free_to the window lies within one day: 1..6 frees hours 1 to 5. When
  // free_from > free_to it wraps past midnight: 22..6 frees 22, 23 and 0 to 5. Equal values mean
  // no free hours.
  if (p.free_from < p.free_to) return p.free_from <= h && h < p.free_to;
  if (p.free_from > p.free_to) return h >= p.free_from || h < p.free_to;
  return false;
}

std::string cap_text(uint32_t cap_gb) { return fw::fmt_bytes(uint64_t{cap_gb} * GB, 1); }

void alert(fw::App& app) {
  const Plan& p = app.global<Plan>();
  // A cap of 0 means there is no plan, so nothing is posted.
  if (p.cap_gb == 0) return;
  int64_t first = period(p.reset_day, today_number()).first;
  // 128-bit products: a hand-edited cap of billions of gigabytes must not wrap.
  using Wide = unsigned __int128;
  Wide used = Wide{p.used(app.global<store::Log>())} * 100;
  Wide cap = Wide{p.cap_gb} * GB;
  // Compares used × 100 with cap × 100 and with cap × 80, which tests used ≥ cap and used ≥ 80 %
  // of cap without dividing. Example: with a 10 GB cap, 8.5 GB used gives 80 and 10.2 GB gives
  // 100.
  uint8_t level = used >= cap * 100 ? 100 : used >= cap * 80 ? 80 : 0;
  // Skips when this period has already alerted at this level or a higher one. A new period has a
  // different first day, so both levels arm again. After an 80 alert, reaching 100 still posts.
  if (level == 0 || (p.alerted.first == first && p.alerted.second >= level)) return;
  if (level == 100) {
    desktop::post(fmt::format("Data cap of {} reached", cap_text(p.cap_gb)));
  } else {
    desktop::post(fmt::format("{}% of the {} data cap used", 80, cap_text(p.cap_gb)));
  }
  edit(app, [&](Plan& plan) { plan.alerted = {first, level}; });
}

}  // namespace plan
