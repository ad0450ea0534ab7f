/*
 * Turns stored settings into the text their steppers show, and builds the adapter choices and the
 * searched, ordered network list for the Settings page, all without a window.
 */
#include "pages/settings/page.h"

#include <fmt/format.h>

#include "pages/rooms/rooms.h"
#include "usage/net.h"

namespace settings {

// Indexes PANES by the enum's value, so PANES must stay in the enum's order.
const char* label(Pane pane) { return PANES[static_cast<size_t>(pane)].label; }

std::string host_text(const std::string& host) { return host.empty() ? "Off" : host; }

std::string interval_text(uint8_t hours) {
  if (hours == 0) return "Off";
  if (hours == 1) return "Every hour";
  // For example 6 gives "Every 6 hours".
  return fmt::format("Every {} hours", hours);
}

std::string speed_text(uint64_t rate) { return rate == 0 ? "Off" : net::fmt_speed(static_cast<double>(rate)); }

std::string minutes_text(uint8_t minutes) { return fmt::format("{} min", minutes); }

std::vector<std::optional<std::string>> adapter_choices(const std::optional<std::string>& table) {
  // nullopt comes first and stands for all adapters; with no table it is the only choice.
  std::vector<std::optional<std::string>> out{std::nullopt};
  if (table)
    for (auto& name : net::adapters(*table)) out.emplace_back(std::move(name));
  return out;
}

std::vector<std::string> network_list(const Networks& networks, const std::optional<std::string>& current,
                                      const store::UsageList& month, std::string_view search) {
  std::string query = rooms::query_of(search);
  std::vector<std::string> out;
  for (auto& key : networks.ordered(current, month))
    if (rooms::matches(key, query) || rooms::matches(networks.map.at(key).name, query)) out.push_back(std::move(key));
  return out;
}

uint64_t month_bytes(const store::UsageList& month, const std::string& key) {
  // A linear scan that returns the first entry with the key.
  for (const auto& [k, pair] : month)
    if (k == key) return pair.sum();
  return 0;
}

}  // namespace settings
