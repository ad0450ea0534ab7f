// The icon's window in an X11 tray: the picture scaled to the size the tray
// gives it, drawn over the panel, its tooltip on hover, its clicks passed on.
#pragma once

#include <QImage>
#include <QRasterWindow>
#include <QTimer>
#include <functional>
#include <memory>

#include "shell/xembed.h"

namespace tray {

// A small tooltip of its own: one line in a box, under or above a point.
class TipWindow final : public QRasterWindow {
 public:
  explicit TipWindow(QString text);
  // Shows it by `point` on its screen: under it, or above where the screen
  // ends first.
  void show_at(QPoint point);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class IconWindow final : public QRasterWindow {
 public:
  struct Handlers {
    std::function<void()> click;        // a left click
    std::function<void(QPoint)> menu;   // a right click at this point of the screen
  };
  // Made with an alpha channel where the tray takes one; docked in `tray`.
  IconWindow(const xembed::Tray& tray, Handlers handlers, QImage picture, QString tip);
  ~IconWindow() override;
  // Draws `picture` from now on (and `tip` on hover).
  void show_picture(QImage picture, QString tip);
  // Where the tray shows it, in device pixels (the root window's coordinates).
  QRect bounds() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  const xembed::Tray& tray_;
  Handlers handlers_;
  QImage picture_;
  QString tip_;
  bool alpha_;
  QTimer hover_;
  std::unique_ptr<TipWindow> tip_window_;
};

}  // namespace tray
