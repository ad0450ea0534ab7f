// The per-process sampler's loop: a reading every 5 seconds, its differences
// credited to apps and hosts.
#pragma once

#include <functional>

#include "framework/app.h"
#include "usage/apps.h"

namespace apps {

// The result of one pass with a previous sample: what the sampler records.
struct Pass {
  AppBytes apps;
  hosts::AppHostBytes hosts;  // empty while the filter link is connected
};

// What the loop asks of the rest of the app. `linked`: whether the filter link
// is connected. `record`: runs inside the pass's update, after Live is set.
struct Sink {
  std::function<bool(fw::App&)> linked;
  std::function<void(fw::App&, const Pass&)> record;
};

// Starts the loop: a pass at once, then one every 5 seconds (left out while
// the last has not ended). A pass that changes nothing does not wake the main
// thread. It ends when the application is gone.
void sample_apps(fw::App& app, Sink sink);
// The app's sink: linked while the filter link is connected; records the new
// apps, and the pass's bytes into the log on the current network.
Sink log_sink();

}  // namespace apps
