// Pop-up menus: a list of items in a pop-up window of its own, which holds
// the pointer and keyboard while open, drawn in the desktop's palette and UI
// font. Down and Up wrap around at the ends; separators are skipped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "window.h"

namespace fw {

// An item of a pop-up menu; an item without text is a separator.
struct PopupItem {
  std::string text;
  std::string key;  // shown at the right, e.g. "Ctrl+Q"; may be empty
};

// Opens a pop-up menu with its top-left corner at `at` (screen coordinates, logical px), moved
// so it stays on the screen holding `at`; the pointer, Up/Down and Return/space pick an item.
// Escape, a press outside it or a choice close it; `chosen` runs after it closed, with the
// item's index. `parent`, when given, is the window the menu belongs to (Wayland needs one).
Window* popup_menu(App& app, std::vector<PopupItem> items, Point at,
                   std::function<void(App&, size_t)> chosen, Window* parent = nullptr);

// What a menu of a menu bar adds to a pop-up menu: Left and Right ask for the
// menu beside it, and the pointer moving outside it is reported (in screen
// coordinates) so the bar can switch menus. It is typed a drop-down menu.
struct MenuLinks {
  std::function<void(App&, int step)> sideways;  // -1 Left, +1 Right
  std::function<void(App&, Point screen)> pointer_outside;
};
Window* popup_menu(App& app, std::vector<PopupItem> items, Point at, std::function<void(App&, size_t)> chosen,
                   Window* parent, MenuLinks links);

// Where a menu of `size` opened at `at` goes on a screen whose area is
// `screen`: moved left and up as far as it takes to stay on it.
Point place_menu(Bounds screen, Point at, Size size);

// The next item Down (`step` 1) or Up (-1) highlights after `from` (none:
// before the first or after the last), skipping separators, wrapping around.
std::optional<size_t> step_item(const std::vector<PopupItem>& items, std::optional<size_t> from, int step);

// Menus as the desktop draws them: its UI font and palette.
struct MenuLook {
  std::string family;
  float size = 13;  // logical px
  Hsla back, text, dim, line, highlight, highlighted_text;
};
MenuLook menu_look();
// A text in the look's font.
Element menu_text(const MenuLook& look, std::string text);

}  // namespace fw
