// The connection details (a block of the Connection page), drawn with the kit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/element.h"
#include "networks/networks.h"
#include "kit/theme.h"

namespace monitor {

// The (label, value) cells of the connection details, "–" for what is unknown.
std::vector<std::pair<std::string, std::string>> detail_cells(const networks::Details& d);
// The details as a grid of `columns` equal columns.
fw::Element details(const networks::Details& d, uint16_t columns, const theme::Theme& t);

}  // namespace monitor
