/*
 * Keeps key bindings, global action handlers and the menu bar as application-wide values on App,
 * each created on first use.
 */
#include "actions.h"

#include "app.h"

namespace fw {

bool bind_key(App& app, const std::string& keys, const std::string& action, const std::string& context) {
  auto k = Keystroke::parse(keys);
  if (!k) return false;
  app.global<Keymap>().bindings.push_back({*k, action, context});
  return true;
}

void on_global_action(App& app, const std::string& action, std::function<void(App&)> handler) {
  app.global<Keymap>().handlers[action] = std::move(handler);
}

const Keymap& keymap(App& app) { return app.global<Keymap>(); }

void set_menus(App& app, std::vector<Menu> menus) { app.set_global(MenuBar{std::move(menus)}); }

std::optional<Keystroke> key_equivalent(App& app, const std::string& action) {
  const auto& bindings = keymap(app).bindings;
  // Searches from the end so the latest global binding wins; a binding limited to a context never
  // gives the menu key.
  for (auto b = bindings.rbegin(); b != bindings.rend(); ++b)
    if (b->action == action && b->context.empty()) return b->keystroke;
  return std::nullopt;
}

}  // namespace fw
