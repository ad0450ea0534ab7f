// The JSON the filter writes: the traffic event of a report tick and the pins
// of "apps.json". Texts are written as valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extension/rules.h"

namespace PurlowFilter {

struct Key;

// Appends `s` as a JSON string.
void put_string(std::string& out, std::string_view s);

struct Counts {
  std::vector<std::pair<const Key*, std::pair<uint64_t, uint64_t>>> flows;
  std::vector<std::pair<const Key*, uint64_t>> blocked;
  const std::vector<Key>* ask = nullptr;
  const std::vector<Key>* ended = nullptr;
};

// {"flows":[[app,host,in,out]…],"blocked":[[app,host,count]…],"ask":[[app,host]…]},
// and "ended":[[app,host]…] where a question ended unanswered.
std::string event_json(const Counts& counts);

// The pins as one JSON object, name → signer.
std::string pins_json(const TextMap<std::string>& pins);
// none unless the text is one JSON object whose values are all strings.
std::optional<TextMap<std::string>> read_pins(std::string_view text);
// The filtering setting of "enabled.json": one JSON boolean.
std::optional<bool> read_setting(std::string_view text);

}  // namespace PurlowFilter
