// Named actions and key bindings. Bindings map a keystroke (optionally only
// inside a key context) to an action name; a key press dispatches the action
// from the focused element up to the root, then to the application's global
// handler.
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

}  // namespace fw
