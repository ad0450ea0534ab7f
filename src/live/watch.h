// Traffic alerts: apps new to the network, upload spikes and sustained high
// traffic, and the record of the apps seen so far.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/app.h"
#include "usage/known.h"
#include "usage/store_log.h"

// The upload spikes already announced: "{date key} {app}".
struct Told {
  std::unordered_set<std::string> texts;
};

namespace watch {

struct Spike {
  std::string app;
  uint64_t today = 0;    // today's upload
  uint64_t average = 0;  // average daily upload over the logged days of the 30 before
  bool operator==(const Spike&) const = default;
};

// A row of the Overview's "Unusual activity" card.
struct Unusual {
  std::string app;
  std::string text;
  bool operator==(const Unusual&) const = default;
};

// Enters a sample's apps into `Known`; announces the new ones when `new_apps`
// is on and the log holds at least three days.
void new_apps(fw::App& app, const std::vector<std::string>& names);
// Apps whose upload today is above 50 MB and above three times their average.
std::vector<Spike> upload_spikes(const store::Log& log);
// Announces each spike once per app and day (while `new_apps` is on).
void spikes(fw::App& app);
// The sustained-speed notification for the current rate.
void alert(fw::App& app, double rate);
// Apps first seen this week and today's spikes, by app then text.
std::vector<Unusual> unusual(const store::Log& log, const Known& known);

}  // namespace watch
