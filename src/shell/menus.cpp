#include "shell/menus.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "framework/actions.h"
#include "framework/host.h"
#include "kit/field.h"
#include "pages/window/window.h"
#include "platform/process.h"
#include "shell/about.h"

namespace menus {

namespace {

using Handler = std::function<void(fw::App&)>;

struct Command {
  std::string action;
  std::string item;  // its menu item's text
  Handler run;
};

// The text field's editing actions: their keys and Edit menu items, in binding order.
struct Edit {
  const char* key;
  std::string_view action;
  const char* item;
};
constexpr Edit EDITS[] = {
    {"cmd-z", field::UNDO, "Undo"},       {"cmd-shift-z", field::REDO, "Redo"}, {"cmd-x", field::CUT, "Cut"},
    {"cmd-c", field::COPY, "Copy"},       {"cmd-v", field::PASTE, "Paste"},     {"cmd-a", field::SELECT_ALL, "Select All"},
};

// The application's own keys, bound before the editing keys.
constexpr std::pair<const char*, const char*> KEYS[] = {
    {"cmd-,", "purlow::OpenSettings"}, {"cmd-h", "purlow::Hide"},
    {"cmd-q", "purlow::Quit"},         {"cmd-w", "purlow::CloseWindow"}, {"cmd-m", "purlow::Minimize"},
};

// The menus left to right by action; an empty name is a separator. There are
// no system Services on this desktop, and other programs' windows are not the
// app's to hide or show (no Hide Others, no Show All).
const std::vector<std::pair<std::string, std::vector<std::string>>>& layout() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> menus = {
      {build::PRODUCT,
       {"purlow::About", "", "purlow::OpenSettings", "purlow::CheckUpdates", "", "purlow::Hide", "", "purlow::Quit"}},
      {"File", {"purlow::CloseWindow"}},
      {"Edit",
       {std::string(field::UNDO), std::string(field::REDO), "", std::string(field::CUT), std::string(field::COPY),
        std::string(field::PASTE), std::string(field::SELECT_ALL)}},
      {"Window", {"purlow::Minimize", "purlow::Zoom", "", "purlow::BringAllToFront"}},
      {"Help", {"purlow::Help"}},
  };
  return menus;
}

// Runs a window operation on the active window.
Handler in_active(void (fw::Window::*op)()) {
  return [op](fw::App& app) { in_window(app, [op](fw::Window& w) { (w.*op)(); }); };
}

// Hiding the app minimises its windows; bringing it to front shows them all,
// the active one last so that it keeps the keyboard.
void hide(fw::App& app) {
  for (fw::Window* w : fw::windows(app)) w->minimize();
}
void bring_all_to_front(fw::App& app) {
  auto list = fw::windows(app);
  std::stable_partition(list.begin(), list.end(), [](fw::Window* w) { return !w->is_active(); });
  for (fw::Window* w : list) w->activate();
}

void open_help(fw::App& app) {
  app.bg().run([] { (void)platform::runner().run({"/usr/bin/xdg-open", build::HELP_URL}); });
}

std::vector<Command> commands(updater::Ask ask, Handler quit) {
  const std::string product = build::PRODUCT;
  auto check = [ask = std::move(ask), quit](fw::App& app) { updater::offer(app, true, updater::standard(ask, quit)); };
  return {
      {"purlow::About", "About " + product, about::open},
      {"purlow::CheckUpdates", "Check for Updates\u2026", std::move(check)},
      {"purlow::OpenSettings", "Settings\u2026", [](fw::App& app) { window::open_at(app, window::Room::Settings); }},
      {"purlow::Hide", "Hide " + product, hide},
      {"purlow::Quit", "Quit " + product, std::move(quit)},
      {"purlow::CloseWindow", "Close Window", in_active(&fw::Window::close)},
      {"purlow::Minimize", "Minimize", in_active(&fw::Window::minimize)},
      {"purlow::Zoom", "Zoom", in_active(&fw::Window::zoom)},
      {"purlow::BringAllToFront", "Bring All to Front", bring_all_to_front},
      {"purlow::Help", product + " Help", open_help},
  };
}

// The item of an action: its command's text, or its Edit item's.
std::string item_text(const std::vector<Command>& list, const std::string& action) {
  for (const Command& c : list)
    if (c.action == action) return c.item;
  for (const Edit& e : EDITS)
    if (e.action == action) return e.item;
  return {};
}

std::vector<fw::Menu> menu_bar(const std::vector<Command>& list) {
  std::vector<fw::Menu> out;
  for (const auto& [title, actions] : layout()) {
    fw::Menu menu{title, {}};
    for (const std::string& action : actions) menu.items.push_back({action.empty() ? "" : item_text(list, action), action});
    out.push_back(std::move(menu));
  }
  return out;
}

}  // namespace

void menus(fw::App& app, updater::Ask ask, std::function<void(fw::App&)> quit) {
  std::vector<Command> list = commands(std::move(ask), std::move(quit));
  for (const Command& c : list) fw::on_global_action(app, c.action, c.run);
  for (const auto& [key, action] : KEYS) fw::bind_key(app, key, action);
  for (const Edit& e : EDITS) fw::bind_key(app, e.key, std::string(e.action));
  fw::set_menus(app, menu_bar(list));
}

void in_window(fw::App& app, const std::function<void(fw::Window&)>& op) {
  for (fw::Window* w : fw::windows(app))
    if (w->is_active()) return op(*w);
}

}  // namespace menus
