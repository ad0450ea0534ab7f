// libFuzzer target: the block list reader. It takes a text exactly when a
// whole-text JSON parser reads it as an array of strings (a raw NUL byte,
// which that parser takes for the end of the text, is refused), the same
// whether the text comes whole or in two pieces; a list that decodes holds
// at most its bound of names, and finds each name it was given.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "extension/blocklist_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = PurlowFilter::Blocklist::decode(text);
  PurlowFilter::BlocklistDecoder pieces;
  size_t cut = size ? data[0] % (size + 1) : 0;
  pieces.feed(text.substr(0, cut));
  pieces.feed(text.substr(cut));
  if (pieces.finish().has_value() != list.has_value()) __builtin_trap();
  auto names = nlohmann::json::parse(text, nullptr, false);
  bool strings = text.find('\0') == std::string_view::npos && names.is_array();
  for (const auto& n : names) strings = strings && n.is_string();
  if (strings != list.has_value()) __builtin_trap();
  if (!list) return 0;
  if (list->size() > PurlowFilter::Blocklist::kMaxEntries) __builtin_trap();
  for (const auto& n : names)
    if (!list->contains(n.get<std::string>())) __builtin_trap();
  return 0;
}
