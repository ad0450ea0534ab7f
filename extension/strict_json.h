// Strict JSON reading for the filter: one value and nothing after it, and no
// object that gives a key twice. Built on nlohmann's SAX interface, since its
// DOM parser keeps the last of two equal keys without a word. Any peer may
// send the daemon a document, so the tree it builds is bounded: a document
// nested deeper than kMaxDepth or holding more than kMaxValues values is
// refused as soon as the parser reaches the excess, before it is stored.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace PurlowFilter {

inline constexpr size_t kMaxDepth = 16;
inline constexpr size_t kMaxValues = 200000;

std::optional<nlohmann::json> parse_strict(std::string_view text);

}  // namespace PurlowFilter
