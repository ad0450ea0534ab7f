// The tray icon: the glyph drawn from its alpha mask in the panel's ink, the
// pending-question count drawn into it (a tray item has no title), the
// tooltip "Purlow", left clicks onto the clicks channel, and the point under
// the icon where the popover opens. One icon at a time: the D-Bus item while a
// host is registered with the watcher on the session bus, else the XEmbed
// icon.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "framework/menu.h"
#include "shell/color_scheme.h"
#include "shell/launch.h"
#include "shell/status_item.h"

namespace xembed {
class Tray;
}

namespace tray {

class IconWindow;

inline constexpr int SIZE = 36;

// The glyph: a drop, point up, with three rising bars cut out of its lower
// right; one alpha byte per pixel, 36 × 36.
const QImage& glyph();
// The icon's picture: the glyph in `ink` and, above 0, the count on a red
// badge; "!" on it instead while blocking stopped.
QImage picture(size_t count, QColor ink, bool stopped = false);
// The icon's tooltip: the product, and that blocking stopped.
QString tooltip(bool stopped);

// Where the popover opens: a point and the bounds of the display holding it,
// both in screen coordinates.
struct Anchor {
  QPoint point;   // the icon's bottom centre
  int icon_top;   // where the icon begins, for a panel at the display's bottom
  QRect display;
};
// The display of `point`: the first whose bounds hold the point moved up by 1
// (edges included), so a point on a panel's lower edge stays on its display.
std::optional<QRect> display_of(QPoint point, const std::vector<QRect>& displays);

// A display: its bounds and its work area (the bounds less the panels), in
// Qt's logical pixels, and how many device pixels make one of them.
struct Display {
  QRect bounds;
  QRect work;
  qreal ratio = 1;
};
// The displays as Qt has them now.
std::vector<Display> displays();
// X11 and the D-Bus hosts place things in device pixels (the root window's
// coordinates). Qt keeps each display's top left where the X server has it
// and scales only its size, so its device bounds start at its top left too.
// The display whose device bounds hold `device`, by display_of's rule; none
// off every display.
const Display* display_at(QPoint device, const std::vector<Display>& displays);
// `device` in Qt's logical coordinates: scaled about the top left of
// `display`, the display that holds it.
QPoint logical_of(QPoint device, const Display& display);
// `device` in Qt's logical coordinates; none off every display.
std::optional<QPoint> logical_of(QPoint device, const std::vector<Display>& displays);
// Where the popover opens for a point a D-Bus host gives (where it was
// clicked, often inside the panel): the point kept inside the work area of
// its display, so the popover hangs from the panel's edge on the panel's side
// and stays clear of the panel; none off every display.
std::optional<Anchor> anchor_at(QPoint point, const std::vector<Display>& displays);

// The icon's menu: the small menu Linux trays give their items, in place of
// the popover's own buttons.
std::vector<fw::PopupItem> menu_items();

// What the icon's menu does, by item.
struct Commands {
  std::function<void()> open;
  std::function<void()> quit;
};

// Says on standard error that no tray shows the icon.
void say_no_tray();

class MenuBar {
 public:
  // The icon, whether or not a tray shows it now: it docks whenever an X11
  // tray appears later, and the D-Bus item registers whenever a watcher
  // appears on `bus`. When the watcher there at the start turns out to have
  // no host and no tray shows the icon, `commands.open` runs. The glyph's
  // ink follows the desktop's light or dark as `scheme` tells it.
  static std::unique_ptr<MenuBar> create(fw::App& app, shell::Clicks::Sender clicks, Commands commands,
                                         QDBusConnection bus, const desktop::SchemeFeed& scheme);
  ~MenuBar();
  // Whether a tray shows the icon now, or a D-Bus host is about to, or the
  // watcher's answer is still to come.
  bool shown() const;
  // Shows the mark on the icon and in its tooltip; no questions and not
  // stopped removes the badge.
  void badge(shell::Mark mark);
  size_t count() const { return mark_.questions; }
  // For a click on the XEmbed icon: the bottom centre of the icon, or the
  // pointer where the tray tells no geometry. For a D-Bus host's: at the point
  // it gave, or the pointer where it gave none; none where neither can be
  // known (Wayland), and none for a place off every display. In logical
  // pixels: the icon's place and a host's point come in device pixels.
  std::optional<Anchor> anchor() const;
  QImage image() const { return picture(mark_.questions, ink_, mark_.stopped); }
  const sni::Item& item() const { return item_; }

 private:
  MenuBar(fw::App& app, shell::Clicks::Sender clicks, Commands commands, QDBusConnection bus,
          const desktop::SchemeFeed& scheme);
  // Light on a desktop that prefers dark (the settings portal), else the
  // shade opposite the app's palette.
  QColor ink() const;
  void redraw();
  bool docked() const;
  void hosted(bool hosted);
  // The XEmbed icon, made anew for the tray there is now, and only while no
  // watcher is on the bus: one icon at a time.
  void dock();
  void activated(std::optional<QPoint> at);
  void show_menu(std::optional<QPoint> at);
  fw::WeakApp app_;
  shell::Clicks::Sender clicks_;
  Commands commands_;
  QDBusConnection bus_;
  shell::ColorScheme scheme_;
  shell::Mark mark_;
  QColor ink_;
  std::unique_ptr<xembed::Tray> tray_;  // none off X11
  std::unique_ptr<IconWindow> icon_;
  sni::Item item_;
  // Where the last click came from: the D-Bus host's point (none: unknown),
  // or the XEmbed icon.
  std::optional<std::optional<QPoint>> host_click_;
  bool waiting_ = false;  // for the first answer of the watcher there at the start
};

}  // namespace tray
