// The application's menus (`set_menus`) drawn as a bar of titles above a
// window's view, in the desktop's UI font and palette. A press on a title
// opens its menu below it; while one is open, the pointer over another title
// or Left/Right switch menus; an item runs its action in the window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app.h"
#include "window.h"

namespace fw {

struct Keystroke;

// The key beside a menu item, as this desktop writes it ("Ctrl+Shift+Z").
std::string shortcut_text(const Keystroke& k);

class MenuStrip final : public NullHost {
 public:
  // What the strip asks of the window it sits in, in the strip's coordinates.
  struct Place {
    std::function<Point(Point)> to_screen;
    std::function<Point(Point)> from_screen;
    std::function<void(Bounds)> repaint;
  };
  MenuStrip(App& app, Window& owner, float width, Place place);
  ~MenuStrip() override;
  MenuStrip(const MenuStrip&) = delete;
  MenuStrip& operator=(const MenuStrip&) = delete;

  // The strip's own window: what the host draws and points at above the view.
  Window& window() { return window_; }
  float height() const { return window_.viewport().height; }
  // The index of the open menu, if one is.
  std::optional<size_t> open_menu() const { return open_; }
  void open(size_t index);

  void schedule_frame() override;
  void schedule_area(Bounds area) override { place_.repaint(area); }

 private:
  // The pointer moved outside the open menu: over another title, that one opens.
  void pointer_at(Point screen);

  App& app_;
  Window& owner_;
  Place place_;
  std::optional<size_t> open_;
  Window* menu_ = nullptr;
  Subscription menus_changed_, menu_closed_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Window window_;
};

}  // namespace fw
