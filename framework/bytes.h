// The human-readable byte-size text: decimal units (steps of 1000), a space
// before the unit, `decimals` digits when the scaled value has a fraction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// 0 → "0 B", 1500 → "1.5 kB" (decimals 1), 52400000 → "52.40 MB" (decimals 2).
// `suffix` follows the unit directly ("/s" for speeds).
std::string fmt_bytes(uint64_t count, int decimals, std::string_view suffix = "");

}  // namespace fw
