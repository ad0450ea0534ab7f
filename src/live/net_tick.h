// The one-second counter tick, the start-up credit of the traffic the app
// did not see, and the rebase after the counted adapter changed.
#pragma once

#include <cstdint>
#include <optional>

#include "framework/app.h"
#include "usage/net.h"
#include "usage/store_log.h"

namespace net {

// This boot as the system gives it; none when the boot time cannot be read.
std::optional<store::Boot> this_boot();

// Adds to today the traffic that passed while the app was not running,
// judged by "mark.json" and the boot.
void credit_since_boot(store::Log& log, const std::optional<Bytes>& counters, const store::Boot& boot);

// Starts the tick: every second, the counters → Usage, today's totals, the
// sustained-speed alert; every minute of good reads, the save and the plan
// and upload-spike alerts. While nothing observes Usage and the alert is
// off, it reads every five seconds instead. Ends when the application is gone.
void tick_totals(fw::App& app, std::optional<store::Boot> boot);

// After the adapter setting changed: counts from the new adapter's counters.
void rebase_counters(fw::App& app);

}  // namespace net

// Saves the usage months, "monitor.json" and, when every month was written,
// the boot is known and the counters were read, "mark.json".
void save(fw::App& app, const std::optional<store::Boot>& boot);
