// The preferences record and the settings steppers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/json.h"
#include "usage/net.h"
#include "usage/store.h"

struct Prefs {
  bool bits = false;
  bool alerts = true;
  std::string host = "1.1.1.1";
  bool menu_bar = true;
  std::optional<std::string> adapter;
  uint8_t test_every = 0;
  uint64_t alert_speed = 0;
  uint8_t alert_mins = 5;
  bool new_apps = true;
  bool router = false;
  std::string room = "overview";

  bool operator==(const Prefs&) const = default;

  // "prefs.json", or the defaults when it is missing or invalid; sets net::BITS.
  static Prefs load();
  // Applies `change` to the application-wide Prefs, mirrors bits, saves
  // "prefs.json" and notifies the observers.
  template <class F>
  static void edit(fw::App& app, F&& change) {
    app.update_global<Prefs>([&](Prefs& p, fw::App&) {
      change(p);
      net::BITS.store(p.bits, std::memory_order_relaxed);
      store::save(store::file("prefs.json"), p);
    });
  }
};

void write_json(json::Writer& w, const Prefs& p);
bool read_json(json::Reader& r, Prefs& p);

namespace settings {

// Writes `bytes` to "Purlow {prefix} {today}.csv" in the download folder (the
// desktop's, else ~/Downloads; made when missing, else the home folder, which
// a notification names) and shows it in the file manager, or else opens that
// folder (on the background pool); a failed write is notified as
// "Couldn't export usage to {folder}. {}".
void export_csv(fw::App& app, std::string_view prefix, std::string_view bytes);

inline const std::array<const char*, 5> HOSTS = {"1.1.1.1", "8.8.8.8", "9.9.9.9", "208.67.222.222", ""};
inline const std::array<uint8_t, 7> TEST_EVERY = {0, 1, 2, 3, 6, 12, 24};
inline const std::array<uint64_t, 9> ALERT_SPEEDS = {0,       125000,   625000,   1250000, 3125000,
                                                     6250000, 12500000, 25000000, 62500000};
inline const std::array<uint8_t, 7> ALERT_MINS = {1, 2, 5, 10, 15, 30, 60};

// The element `step` places from `current` in `choices`, wrapping at both
// ends; a current value not in the list counts as position 0.
template <class T, class List>
T step(const List& choices, const T& current, int32_t step) {
  size_t n = std::size(choices);
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    if (T(choices[i]) == current) {
      pos = i;
      break;
    }
  }
  int64_t len = static_cast<int64_t>(n);
  int64_t next = ((static_cast<int64_t>(pos) + step) % len + len) % len;
  return T(choices[static_cast<size_t>(next)]);
}

}  // namespace settings
