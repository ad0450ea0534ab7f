/*
 * Shows a list of choices as a popup window and passes the chosen index to a callback. `open_menu`
 * sizes the menu from font metrics, keeps it on the screen near the requested point with
 * `place_menu`, and opens a window whose view is a `MenuView`. The two `popup_menu` overloads
 * differ only in passing neighbour links and opening as a dropdown. The view keeps one highlighted
 * row, moved by the pointer or by arrow keys through `step_item`, which skips separators (items
 * with empty text). Font and colours come from the Qt application's font and palette through
 * `menu_look`.
 */
#include "menu.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "host.h"
#include "text.h"

namespace fw {

namespace {

constexpr float PAD_X = 12;   // left and right of an item's texts
constexpr float PAD_Y = 4;    // above the first and below the last item
constexpr float KEY_GAP = 32;  // between an item's text and its key
constexpr float SEPARATOR = 9;

// Alpha is dropped: only the low 24 bits of the colour are kept.
Hsla hsla_of(const QColor& c) { return Hsla::rgb(c.rgb() & 0xFFFFFF); }

// Example: size 13 gives ceil(16.9) = 17, plus 8, so 25.
float row_height(const MenuLook& look) { return std::ceil(look.size * 1.3f) + 8; }

// The menu's size: its widest text and key side by side, its rows stacked.
Size menu_size(const MenuLook& look, const std::vector<PopupItem>& items) {
  QFontMetricsF m(qfont(Font{look.family}, look.size));
  float text = 0, key = 0, height = 2 * PAD_Y;
  for (const PopupItem& item : items) {
    // An item with empty text is a separator row.
    height += item.text.empty() ? SEPARATOR : row_height(look);
    text = std::max(text, static_cast<float>(m.horizontalAdvance(QString::fromStdString(item.text))));
    key = std::max(key, static_cast<float>(m.horizontalAdvance(QString::fromStdString(item.key))));
  }
  // A key column with its gap is added only when some item has a key; the result is at least 120
  // wide.
  float width = 2 * PAD_X + std::ceil(text) + (key > 0 ? KEY_GAP + std::ceil(key) : 0) + 2;
  return {std::max(width, 120.f), height};
}

class MenuView final : public View {
 public:
  MenuView(std::vector<PopupItem> items, std::function<void(App&, size_t)> chosen, MenuLinks links, MenuLook look)
      : items_(std::move(items)), chosen_(std::move(chosen)), links_(std::move(links)), look_(std::move(look)) {}

  Element render(Window&, App&) override {
    std::vector<Element> rows;
    // Each row's id carries its item index.
    for (size_t i = 0; i < items_.size(); ++i) rows.push_back(items_[i].text.empty() ? separator(i) : row(i));
    return div().flex_col().size_full().py(PAD_Y).bg(look_.back).border(1).border_color(look_.line)
        .text_color(look_.text)
        .on_key_down([this](const KeyEvent& e, Window& win, App& a) { return key(e.keystroke, win, a); })
        .children(std::move(rows));
  }

 private:
  Element separator(size_t i) const {
    // 4 padding above and below a 1-pixel line fill the SEPARATOR height.
    return div().id("menu-item", static_cast<int64_t>(i)).h(SEPARATOR).py(4).child(div().h(1).w_full().bg(look_.line));
  }

  Element row(size_t i) {
    bool lit = highlight_ == i;
    auto e = div().id("menu-item", static_cast<int64_t>(i)).flex().items_center().justify_between().px(PAD_X)
                 .h(row_height(look_))
                 .on_mouse_move([this, i](const MouseEvent&, Window& w, App&) { light(w, i); })
                 .on_click([this, i](const MouseEvent&, Window& w, App& a) { choose(w, a, i); })
                 .child(menu_text(look_, items_[i].text));
    // The key is dimmed unless its row is highlighted.
    if (!items_[i].key.empty()) e.child(menu_text(look_, items_[i].key).text_color(lit ? look_.highlighted_text : look_.dim));
    if (lit) e.bg(look_.highlight).text_color(look_.highlighted_text);
    return e;
  }

  bool key(const Keystroke& k, Window& w, App& a) {
    // Only unmodified keys are handled; false lets other handlers see the rest.
    if (k.mods != Modifiers{}) return false;
    if (k.key == "down" || k.key == "up") {
      // With no highlight, down starts at the first choice and up at the last.
      if (auto next = step_item(items_, highlight_, k.key == "down" ? 1 : -1)) light(w, *next);
      return true;
    }
    // Left and right only act when a sideways link exists.
    if ((k.key == "left" || k.key == "right") && links_.sideways) {
      links_.sideways(a, k.key == "right" ? 1 : -1);
      return true;
    }
    if (k.key == "enter" || k.key == "space") {
      if (highlight_) choose(w, a, *highlight_);
      return true;
    }
    return false;
  }

  void light(Window& w, size_t i) {
    // The window refreshes only when the highlight changes.
    if (highlight_ == i) return;
    highlight_ = i;
    w.refresh();
  }

  // Closes the menu, then reports the choice once it is gone.
  void choose(Window& w, App& a, size_t i) {
    // Stops a second choice while the window is closing.
    if (done_) return;
    done_ = true;
    w.close();
    // The task copies the callback and does not capture `this`, so it does not depend on the view
    // after its window has closed.
    a.fg().post([&a, f = chosen_, i] {
      if (f) f(a, i);
    });
  }

  std::vector<PopupItem> items_;
  std::function<void(App&, size_t)> chosen_;
  MenuLinks links_;
  MenuLook look_;
  std::optional<size_t> highlight_;
  bool done_ = false;
};

Window* open_menu(App& app, std::vector<PopupItem> items, Point at, std::function<void(App&, size_t)> chosen,
                  Window* parent, MenuLinks links, bool dropdown) {
  MenuLook look = menu_look();
  WindowOptions o;
  o.popup = true;
  o.dropdown = dropdown;
  o.size = menu_size(look, items);
  o.origin = at;
  // The point is kept on the screen under it; if no screen is found, the origin is used as given.
  if (QScreen* s = QGuiApplication::screenAt(QPoint(static_cast<int>(at.x), static_cast<int>(at.y)))) {
    QRect g = s->geometry();
    o.origin = place_menu({{static_cast<float>(g.x()), static_cast<float>(g.y())},
                           {static_cast<float>(g.width()), static_cast<float>(g.height())}},
                          at, o.size);
  }
  o.transient_for = parent;
  o.pointer_outside = links.pointer_outside;
  // The factory moves the items, callback, links and look into the new view.
  return open_window(app, o, [&](Window&, App&) {
    return std::make_shared<MenuView>(std::move(items), std::move(chosen), std::move(links), std::move(look));
  });
}

}  // namespace

Window* popup_menu(App& app, std::vector<PopupItem> items, Point at, std::function<void(App&, size_t)> chosen,
                   Window* parent) {
  return open_menu(app, std::move(items), at, std::move(chosen), parent, {}, false);
}

Window* popup_menu(App& app, std::vector<PopupItem> items, Point at, std::function<void(App&, size_t)> chosen,
                   Window* parent, MenuLinks links) {
  return open_menu(app, std::move(items), at, std::move(chosen), parent, std::move(links), true);
}

// The minimum is applied last, so a menu larger than the screen keeps its left and top edges on
// it. Example: screen 0 to 1920, at.x 1850, width 200 gives 1720.
Point place_menu(Bounds screen, Point at, Size size) {
  return {std::max(screen.left(), std::min(at.x, screen.right() - size.width)),
          std::max(screen.top(), std::min(at.y, screen.bottom() - size.height))};
}

std::optional<size_t> step_item(const std::vector<PopupItem>& items, std::optional<size_t> from, int step) {
  auto n = static_cast<long>(items.size());
  // Without a current item, the start sits just outside the list, so the first step lands on the
  // first or last item.
  long i = from ? static_cast<long>(*from) : (step > 0 ? -1 : n);
  for (long tried = 0; tried < n; ++tried) {
    // Wraps both ways; the second modulo handles negatives: n 3, from 0, step -1 gives 2. After n
    // tries with only separators, or with no items at all, the result is none.
    i = ((i + step) % n + n) % n;
    if (!items[static_cast<size_t>(i)].text.empty()) return static_cast<size_t>(i);
  }
  return std::nullopt;
}

MenuLook menu_look() {
  QFont f = QGuiApplication::font();
  QPalette p = QGuiApplication::palette();
  MenuLook look;
  look.family = f.family().toStdString();
  // A size in points is converted at 96/72: 10 points give 13.33 pixels.
  look.size = f.pixelSize() > 0 ? static_cast<float>(f.pixelSize()) : static_cast<float>(f.pointSizeF() * 96.0 / 72.0);
  look.back = hsla_of(p.color(QPalette::Window));
  look.text = hsla_of(p.color(QPalette::WindowText));
  look.dim = hsla_of(p.color(QPalette::Disabled, QPalette::WindowText));
  look.line = hsla_of(p.color(QPalette::Mid));
  look.highlight = hsla_of(p.color(QPalette::Highlight));
  look.highlighted_text = hsla_of(p.color(QPalette::HighlightedText));
  return look;
}

Element menu_text(const MenuLook& look, std::string text) {
  return fw::text(std::move(text)).font(look.family).text_size(look.size).nowrap();
}

}  // namespace fw
