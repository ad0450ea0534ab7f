// The data plan as the windows show it: the Overview's plan card and the
// Settings page's Data plan pane, over the billing arithmetic they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/element.h"
#include "kit/theme.h"
#include "networks/plan.h"

namespace plan {

// Where the billing period stands on a day (local day numbers).
struct Outlook {
  int64_t start = 0;  // the period's first day
  int64_t next = 0;   // the next reset
  int64_t days_left = 1;
  int64_t elapsed = 1;
  uint64_t cap = 0;  // bytes
  uint64_t used = 0;
  uint64_t left = 0;
  // The day the cap runs out at the pace so far, when that comes before the reset.
  std::optional<int64_t> runs_out;
};
Outlook outlook(const Plan& p, uint64_t used, int64_t today);

// "{} left · {} a day for {} days · resets {}" or "Cap reached · resets {}".
std::string status_line(const Outlook& o);
// A network's name, its key when unknown, "All networks" for none.
std::string network_name(const std::optional<std::string>& key, const Networks& networks);

// The Overview's plan card; none without a cap.
std::optional<fw::Element> summary(const theme::Theme& t, fw::App& app);
// The Data plan pane's card.
fw::Element settings(const theme::Theme& t, fw::App& app);

}  // namespace plan
