// Geometry and input events as views see them, free of the host toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  float width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Bounds {
  Point origin;
  Size size;
  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  // Edges included.
  bool contains(Point p) const { return p.x >= left() && p.x <= right() && p.y >= top() && p.y <= bottom(); }
  Bounds intersect(const Bounds& o) const;
  bool operator==(const Bounds&) const = default;
};

// Modifier keys by their design names: cmd is Ctrl, alt is Alt, control is Meta.
struct Modifiers {
  bool control = false, alt = false, shift = false, cmd = false;
  bool operator==(const Modifiers&) const = default;
};

// One key with its modifiers, written as "cmd-shift-z", "alt-left", "enter".
// Keys are lower case: letters, digits, punctuation and names such as
// "left", "backspace", "delete", "home", "end", "up", "down", "enter",
// "escape", "tab", "space", "pageup", "pagedown", "f1".
struct Keystroke {
  Modifiers mods;
  std::string key;
  static std::optional<Keystroke> parse(std::string_view text);
  std::string text() const;
  bool operator==(const Keystroke&) const = default;
};

enum class MouseButton { Left, Right, Middle };

struct KeyEvent {
  Keystroke keystroke;
  bool repeat = false;
};

struct MouseEvent {
  Point position;
  MouseButton button = MouseButton::Left;
  Modifiers mods;
  int click_count = 1;
  // Move and release events go to every listener of the frame; this says
  // whether the pointer is over the listening element.
  bool inside = true;
};

struct ScrollEvent {
  Point position;
  Point delta;  // logical pixels; positive y scrolls towards the end
};

}  // namespace fw
