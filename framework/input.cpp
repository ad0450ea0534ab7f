/*
 * Clips rectangles to their overlap and converts keystrokes between their written form and their
 * fields. Parsing strips known modifier prefixes one dash at a time and keeps the rest as the key.
 * Writing puts the modifiers back in a fixed order (control, alt, shift, cmd), so "shift-cmd-z"
 * parses and then writes as "shift-cmd-z" only by chance of order, while "cmd-shift-z" writes as
 * "shift-cmd-z".
 */
#include "input.h"

#include <algorithm>

namespace fw {

Bounds Bounds::intersect(const Bounds& o) const {
  float l = std::max(left(), o.left()), t = std::max(top(), o.top());
  float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
  // Bounds that do not overlap give zero width or height, never a negative one: {0,0,10,10} with
  // {20,0,5,5} gives l=20, r=10, so origin (20,0) and size (0,5).
  return {{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}};
}

std::optional<Keystroke> Keystroke::parse(std::string_view text) {
  Keystroke k;
  while (true) {
    // A dash at position 0 also ends the loop, so "-" alone, or "cmd--" after its prefix, is read
    // as the minus key.
    size_t dash = text.find('-');
    // A trailing "-" is the minus key itself ("cmd--").
    if (dash == std::string_view::npos || dash + 1 == text.size() || dash == 0) break;
    std::string_view part = text.substr(0, dash);
    if (part == "cmd") k.mods.cmd = true;
    else if (part == "alt") k.mods.alt = true;
    else if (part == "shift") k.mods.shift = true;
    else if (part == "control" || part == "ctrl") k.mods.control = true;
    else return std::nullopt;
    text.remove_prefix(dash + 1);
  }
  if (text.empty()) return std::nullopt;
  k.key = std::string(text);
  return k;
}

std::string Keystroke::text() const {
  std::string s;
  if (mods.control) s += "control-";
  if (mods.alt) s += "alt-";
  if (mods.shift) s += "shift-";
  if (mods.cmd) s += "cmd-";
  return s + key;
}

}  // namespace fw
