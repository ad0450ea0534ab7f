#include "platform/scheme_lines.h"

namespace desktop {

namespace {

constexpr std::string_view DARK = "dark", LIGHT = "light", NONE = "none";
constexpr size_t LONGEST = LIGHT.size();

}  // namespace

std::string scheme_line(std::optional<bool> dark) {
  std::string line(!dark ? NONE : *dark ? DARK : LIGHT);
  return line + '\n';
}

bool SchemeLines::take(std::string_view bytes) {
  auto before = dark;
  for (char c : bytes) {
    if (c != '\n') {
      // A longer line is no word: one byte past the longest says so.
      if (partial.size() <= LONGEST) partial += c;
      continue;
    }
    if (partial == DARK) dark = true;
    if (partial == LIGHT) dark = false;
    if (partial == NONE) dark.reset();
    partial.clear();
  }
  return dark != before;
}

}  // namespace desktop
