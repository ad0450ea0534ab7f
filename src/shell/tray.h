// The tray icon: the glyph drawn from its alpha mask in the panel's ink, the
// pending-question count drawn into it (a tray item has no title), the
// tooltip "Purlow", left clicks onto the clicks channel, and the point under
// the icon where the popover opens.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>
#include <vector>

#include "shell/launch.h"

namespace tray {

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

class MenuBar {
 public:
  // The icon, whether or not a tray shows it now: it docks whenever a tray
  // appears later (Qt follows the owner of the tray's selection).
  static std::unique_ptr<MenuBar> create(shell::Clicks::Sender clicks);
  // Whether a tray shows the icon now.
  static bool shown();
  // Shows the mark on the icon and in its tooltip; no questions and not
  // stopped removes the badge.
  void badge(shell::Mark mark);
  size_t count() const { return mark_.questions; }
  // The bottom centre of the icon, or the pointer where the tray tells no geometry.
  std::optional<Anchor> anchor() const;
  QImage image() const { return picture(mark_.questions, ink(), mark_.stopped); }

 private:
  explicit MenuBar(shell::Clicks::Sender clicks);
  static QColor ink();
  QSystemTrayIcon icon_;
  shell::Clicks::Sender clicks_;
  shell::Mark mark_;
};

}  // namespace tray
