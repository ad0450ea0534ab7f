/*
 * Draws the application's menus as a strip of titles in a window of its own, and opens each menu
 * as a pop-up below its title. StripView renders one title per menu and highlights the open one.
 * MenuStrip::open builds the pop-up's items and shortcut texts from the menu, and routes
 * Left/Right and pointer moves back into open and pointer_at. `menu_` and `open_` track the open
 * menu and are cleared once that pop-up has closed. The pop-up's callbacks check `alive_`, so none
 * of them runs after the strip is gone.
 */
#include "menu_bar.h"

#include <cctype>
#include <cmath>

#include "actions.h"
#include "host.h"
#include "menu.h"

namespace fw {

namespace {

constexpr float TITLE_PAD = 8;  // left and right of a title

class StripView final : public View {
 public:
  explicit StripView(MenuStrip& strip) : strip_(strip) {}

  Element render(Window&, App& app) override {
    MenuLook look = menu_look();  // the palette may have changed since
    std::vector<Element> titles;
    const auto& menus = app.global<MenuBar>().menus;
    for (size_t i = 0; i < menus.size(); ++i) {
      bool open = strip_.open_menu() == i;
      auto title = div().id("menu-title", static_cast<int64_t>(i)).flex().items_center().h_full().px(TITLE_PAD)
                       .on_mouse_down(MouseButton::Left, [this, i](const MouseEvent&, Window&, App&) { strip_.open(i); })
                       .child(menu_text(look, menus[i].title));
      if (open) title.bg(look.highlight).text_color(look.highlighted_text);
      titles.push_back(std::move(title));
    }
    return div().flex().size_full().bg(look.back).text_color(look.text).children(std::move(titles));
  }

 private:
  MenuStrip& strip_;
};

// The title row's height plus 10 px. For size 13: ceil(13 × 1.3) = 17, giving 27 px.
float strip_height() { return std::ceil(menu_look().size * 1.3f) + 10; }

}  // namespace

std::string shortcut_text(const Keystroke& k) {
  std::string s;
  if (k.mods.cmd) s += "Ctrl+";
  if (k.mods.alt) s += "Alt+";
  if (k.mods.shift) s += "Shift+";
  // Order is fixed: `cmd` is written Ctrl, then Alt, Shift, and `control` is written Meta.
  if (k.mods.control) s += "Meta+";
  std::string key = k.key;
  // Only the first byte is upper-cased, so cmd with key "q" reads "Ctrl+Q".
  if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return s + key;
}

MenuStrip::MenuStrip(App& app, Window& owner, float width, Place place)
    : app_(app), owner_(owner), place_(std::move(place)),
      window_(app, {width, strip_height()}, [this](Window&, App&) { return std::make_shared<StripView>(*this); }) {
  window_.set_host(this);
  menus_changed_ = app.observe_global<MenuBar>([this](App&) { window_.refresh(); });
  // Runs on every window close and acts only once the tracked pop-up is no longer open. It then
  // drops the highlight by clearing the state and redrawing.
  menu_closed_ = on_window_closed(app, [this](App& a) {
    if (!menu_ || is_open(a, menu_)) return;
    menu_ = nullptr;
    open_.reset();
    window_.refresh();
  });
}

MenuStrip::~MenuStrip() {
  if (menu_) menu_->close();
}

void MenuStrip::schedule_frame() { place_.repaint({{0, 0}, window_.viewport()}); }

void MenuStrip::open(size_t index) {
  const auto& menus = app_.global<MenuBar>().menus;
  const Node* title = window_.find(ElementId("menu-title", static_cast<int64_t>(index)));
  // The title's bounds are needed to place the menu, so an unknown index or an unrendered title
  // opens nothing.
  if (index >= menus.size() || !title) return;
  // Closes the previous pop-up first, so switching menus leaves one open.
  if (menu_) menu_->close();
  std::vector<PopupItem> items;
  std::vector<std::string> actions;
  for (const MenuItem& item : menus[index].items) {
    // Separators get no key lookup and so show no shortcut.
    auto key = item.text.empty() ? std::nullopt : key_equivalent(app_, item.action);
    items.push_back({item.text, key ? shortcut_text(*key) : ""});
    actions.push_back(item.action);
  }
  std::weak_ptr<int> alive = alive_;
  size_t count = menus.size();
  MenuLinks links;
  links.sideways = [this, alive, index, count](App&, int step) {
    // Wraps around the bar. With 3 menus, Left from index 0 gives (0 + 3 − 1) % 3 = 2.
    if (!alive.expired()) open(step > 0 ? (index + 1) % count : (index + count - 1) % count);
  };
  links.pointer_outside = [this, alive](App&, Point screen) {
    if (!alive.expired()) pointer_at(screen);
  };
  auto run = [this, alive, actions = std::move(actions)](App&, size_t i) {
    if (!alive.expired()) owner_.dispatch_action(actions[i]);
  };
  Bounds b = title->bounds;
  // The pop-up's corner is the title's bottom-left, converted to screen coordinates, with the
  // owner as parent.
  menu_ = popup_menu(app_, std::move(items), place_.to_screen({b.left(), b.bottom()}), run, &owner_, std::move(links));
  open_ = index;
  window_.refresh();
}

void MenuStrip::pointer_at(Point screen) {
  Point p = place_.from_screen(screen);
  const auto& menus = app_.global<MenuBar>().menus;
  for (size_t i = 0; i < menus.size(); ++i) {
    const Node* title = window_.find(ElementId("menu-title", static_cast<int64_t>(i)));
    // Reopens only when the pointer is over a different title than the open one.
    if (title && title->bounds.contains(p) && open_ != i) return open(i);
  }
}

}  // namespace fw
