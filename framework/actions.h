// Named actions, key bindings and menus. Bindings map a keystroke (optionally
// only inside a key context) to an action name; a key press dispatches the
// action from the focused element up to the root, then to the application's
// global handler. Menu items name actions too; the keys shown beside them
// come from the bindings.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "input.h"

namespace fw {

class App;

struct Binding {
  Keystroke keystroke;
  std::string action;
  std::string context;  // empty: global
};

struct Keymap {
  std::vector<Binding> bindings;  // later bindings win
  std::map<std::string, std::function<void(App&)>> handlers;
};

// Binds `keys` ("cmd-shift-z"); false when the text is not a keystroke.
bool bind_key(App& app, const std::string& keys, const std::string& action, const std::string& context = "");
void on_global_action(App& app, const std::string& action, std::function<void(App&)> handler);
const Keymap& keymap(App& app);

// A menu of the menu bar; an item without text is a separator.
struct MenuItem {
  std::string text;
  std::string action;
};
struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};
struct MenuBar {
  std::vector<Menu> menus;  // left to right
};
void set_menus(App& app, std::vector<Menu> menus);
// The key shown beside an action's item: its last global binding, if any.
std::optional<Keystroke> key_equivalent(App& app, const std::string& action);

}  // namespace fw
