// The data plan: a monthly cap, its billing period, free hours, and the
// alerts at 80 % and 100 % of the cap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.h"
#include "framework/json.h"
#include "networks/networks.h"
#include "usage/store.h"
#include "usage/store_log.h"

struct Plan {
  uint32_t cap_gb = 0;  // decimal gigabytes; 0 = no plan
  bool upload_counts = true;
  uint8_t free_from = 0;
  uint8_t free_to = 0;
  uint8_t reset_day = 1;  // used clamped to 1..28
  std::optional<std::string> network;  // the one network counted; none = all
  // (first day number of the billing period, 80 or 100) of the last alert.
  std::pair<int64_t, uint8_t> alerted{0, 0};

  bool operator==(const Plan&) const = default;

  // "plan.json", or the defaults when it is missing or invalid.
  static Plan load();
  // Bytes counted against the cap in the billing period that holds today.
  uint64_t used(const store::Log& log) const;
  // Moves the cap one step along the ladder (no wrap); a change clears `alerted`.
  void step_cap(int32_t step);
  // The steppers of the reset day (1..28) and the free hours (0..23); they
  // wrap at both ends and accept any stored value.
  void step_reset_day(int32_t step);
  void step_free_from(int32_t step);
  void step_free_to(int32_t step);
  // The "Network" stepper: none ("All networks"), then the named networks in
  // key order, wrapping; a key not in the list counts as none.
  void step_network(const Networks& networks, int32_t step);
};

void write_json(json::Writer& w, const Plan& p);
bool read_json(json::Reader& r, Plan& p);

namespace plan {

inline constexpr std::array<uint32_t, 24> CAPS = {0,   1,   2,   3,   5,   10,  15,  20,  25,  30,   40,   50,
                                                   60,  75,  100, 150, 200, 250, 300, 400, 500, 750, 1000, 2000};

// [first, end) day numbers of the billing period that holds day `today`.
struct Period {
  int64_t first;
  int64_t end;
};
Period period(uint8_t reset_day, int64_t today);
// Whether hour `h` is one of the plan's free hours.
bool free_hour(const Plan& p, uint32_t h);
// The cap as text: "10 GB", "1 TB", "1.5 TB".
std::string cap_text(uint32_t cap_gb);

// Posts the 80 % or 100 % notification once per billing period.
void alert(fw::App& app);

// Applies `change` to the application-wide Plan, saves "plan.json" and
// notifies the observers.
template <class F>
void edit(fw::App& app, F&& change) {
  app.update_global<Plan>([&](Plan& p, fw::App&) {
    change(p);
    store::save(store::file("plan.json"), p);
  });
}

}  // namespace plan
