// Strict JSON reading for the filter: one value and nothing after it, and no
// object that gives a key twice. Built on nlohmann's SAX interface, since its
// DOM parser keeps the last of two equal keys without a word.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace PurlowFilter {

std::optional<nlohmann::json> parse_strict(std::string_view text);

}  // namespace PurlowFilter
