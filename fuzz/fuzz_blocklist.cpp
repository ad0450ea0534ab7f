// libFuzzer target: the block list reader. A list that decodes holds at most
// its bound of names, and finds each name it was given.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "extension/blocklist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = PurlowFilter::Blocklist::decode(text);
  if (!list) return 0;
  if (list->size() > PurlowFilter::Blocklist::kMaxEntries) __builtin_trap();
  auto names = nlohmann::json::parse(text, nullptr, false);
  if (!names.is_array()) __builtin_trap();
  for (const auto& n : names)
    if (!list->contains(n.get<std::string>())) __builtin_trap();
  return 0;
}
