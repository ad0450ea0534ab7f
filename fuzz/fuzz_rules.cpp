// libFuzzer target: the daemon's readers of documents any verified peer sends
// or its folder holds: the rules table and the pins. A table that decodes is
// decided on without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extension/events.h"
#include "extension/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rules = PurlowFilter::Rules::decode(text)) {
    PurlowFilter::Blocklist none;
    for (const auto& [app, _] : rules->apps)
      (void)PurlowFilter::decide(*rules, none, app, "a.example", "192.0.2.1", false);
    (void)PurlowFilter::decide(*rules, none, "", std::nullopt, std::nullopt, true);
  }
  (void)PurlowFilter::read_pins(text);
  return 0;
}
