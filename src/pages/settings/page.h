// The Settings page's panes and what their steppers show, worked out
// without a window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "networks/networks.h"
#include "usage/store_log.h"

namespace settings {

enum class Pane : uint8_t { General, Networks, DataPlan, Connection, Alerts, Firewall };

struct PaneEntry {
  Pane pane;
  const char* label;
};
// In the order of the page's list; Firewall only while the filter can block.
inline constexpr std::array<PaneEntry, 6> PANES = {{
    {Pane::General, "General"},
    {Pane::Networks, "Networks"},
    {Pane::DataPlan, "Data plan"},
    {Pane::Connection, "Connection"},
    {Pane::Alerts, "Alerts"},
    {Pane::Firewall, "Firewall"},
}};
const char* label(Pane pane);

// What the steppers show of a stored value.
std::string host_text(const std::string& host);       // "Off" when pinging is off
std::string interval_text(uint8_t hours);             // "Off", "Every hour", "Every {} hours"
std::string speed_text(uint64_t bytes_per_second);    // "Off" for 0
std::string minutes_text(uint8_t minutes);            // "{} min"

// The adapter stepper's choices: all adapters, then the names in the table.
std::vector<std::optional<std::string>> adapter_choices(const std::optional<std::string>& table);

// The Networks pane's keys: in display order (the current network, then by
// this month's traffic, then by name), kept when the key or the name holds
// the trimmed search text in any case.
std::vector<std::string> network_list(const Networks& networks, const std::optional<std::string>& current,
                                      const store::UsageList& month, std::string_view search);
// The bytes of this month's ranking under `key`, 0 when it has none.
uint64_t month_bytes(const store::UsageList& month, const std::string& key);

}  // namespace settings
