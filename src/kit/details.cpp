// The connection details block of the Connection page.
#include <algorithm>

#include "kit/details.h"

namespace monitor {

namespace {

// Stands in for every unknown value.
constexpr const char* UNKNOWN = "\u2013";

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> detail_cells(const networks::Details& d) {
  std::string public_ip = UNKNOWN;
  // The location follows the IP after a middle dot, and is left out when empty.
  if (d.public_ip)
    public_ip = d.public_ip->location.empty() ? d.public_ip->ip : d.public_ip->ip + " \u00b7 " + d.public_ip->location;
  // The interface reads "port (interface)" when a port is known, otherwise the interface alone.
  return {
      {"Interface", d.interface.empty() ? UNKNOWN : d.port.empty() ? d.interface : d.port + " (" + d.interface + ")"},
      {"Local IP", d.local.value_or(UNKNOWN)},
      {"Public IP", public_ip},
      {"Router", d.router.value_or(UNKNOWN)},
      {"DNS", d.dns.empty() ? UNKNOWN : join(d.dns)},
  };
}

fw::Element details(const networks::Details& d, uint16_t columns, const theme::Theme& t) {
  // A column count of 0 still makes one column.
  auto grid = fw::div().grid(std::max<int>(columns, 1)).gap(12).pt(10).border_t(1).border_color(t.border);
  // min_w(0) lets the truncated value shrink inside its grid cell instead of widening the column.
  for (auto& [label, value] : detail_cells(d))
    grid.child(fw::div().min_w(0).flex_col().children(
        fw::div().text_size(11).text_color(t.faint).child(std::move(label)),
        fw::div().text_size(12).truncate().child(std::move(value))));
  return grid;
}

}  // namespace monitor
