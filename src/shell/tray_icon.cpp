/*
 * Implements the XEmbed tray icon window and its tooltip popup. IconWindow creates its native
 * window and hands it to the tray to dock, then paints the picture centred, either over a cleared
 * alpha buffer or over the panel image the tray reports behind it. Hovering starts a single-shot
 * timer whose timeout makes a TipWindow at the pointer; leaving, pressing, or a change of tip text
 * discards it. Left and right presses go to the click and menu handlers, the latter with the
 * global point.
 */
#include "shell/tray_icon.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "framework/host.h"

namespace tray {

namespace {

constexpr int TIP_PADDING = 5;
// How long the pointer rests on the icon before its tooltip shows.
constexpr int HOVER_MS = 600;

// Dark and vibrant dark both count as dark for the tooltip colours.
bool dark() {
  auto look = fw::system_appearance();
  return look == fw::Appearance::Dark || look == fw::Appearance::VibrantDark;
}

}  // namespace

TipWindow::TipWindow(QString text) : text_(std::move(text)) {
  // A tooltip that takes neither input nor focus, so it never takes the pointer from the icon.
  setFlags(Qt::ToolTip | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
  QSize line = QFontMetrics(QGuiApplication::font()).size(Qt::TextSingleLine, text_);
  // Sized once from the application font, one line plus 5 px each side: text 60×16 gives 70×26.
  resize(line.width() + 2 * TIP_PADDING, line.height() + 2 * TIP_PADDING);
}

void TipWindow::show_at(QPoint point) {
  // With no screen at the point, the area is invalid and the position is left unadjusted.
  QRect area = QGuiApplication::screenAt(point) ? QGuiApplication::screenAt(point)->availableGeometry() : QRect();
  QPoint at(point.x() - width() / 2, point.y() + 20);
  if (area.isValid()) {
    // A tip running past the bottom of the work area flips above the point, 8 px clear.
    if (at.y() + height() > area.bottom()) at.setY(point.y() - 8 - height());
    // The upper bound never drops below left, so a tip wider than the area pins to its left edge;
    // in an area 0 to 1919, a 70 px tip at x 1900 moves to 1850.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
  }
  setPosition(at);
  show();
}

void TipWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  bool on_dark = dark();
  p.fillRect(QRect(QPoint(), size()), on_dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xF7, 0xF7, 0xF7));
  p.setPen(on_dark ? QColor(0x5A, 0x5A, 0x5A) : QColor(0xA0, 0xA0, 0xA0));
  // Inset one pixel, so the right and bottom lines fall inside the window.
  p.drawRect(QRect(QPoint(), size()).adjusted(0, 0, -1, -1));
  p.setPen(on_dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1A, 0x1A, 0x1A));
  p.setFont(QGuiApplication::font());
  p.drawText(QRect(QPoint(), size()), Qt::AlignCenter, text_);
}

IconWindow::IconWindow(const xembed::Tray& tray, Handlers handlers, QImage picture, QString tip)
    : tray_(tray), handlers_(std::move(handlers)), picture_(std::move(picture)), tip_(std::move(tip)),
      alpha_(tray.alpha()) {
  setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  if (alpha_) {
    QSurfaceFormat format = requestedFormat();
    format.setAlphaBufferSize(8);
    setFormat(format);
  }
  // Only a starting size: paintEvent centres the square picture in whatever size the tray gives.
  resize(24, 24);
  hover_.setSingleShot(true);
  hover_.setInterval(HOVER_MS);
  // Each timeout builds a fresh tip, replacing any earlier one.
  QObject::connect(&hover_, &QTimer::timeout, [this] {
    tip_window_ = std::make_unique<TipWindow>(tip_);
    tip_window_->show_at(QCursor::pos());
  });
  // Made, not shown: the tray maps it once it holds it.
  create();
  // The native window id exists only after create(), and docking needs it.
  tray_.dock(static_cast<xcb_window_t>(winId()));
}

IconWindow::~IconWindow() = default;

void IconWindow::show_picture(QImage picture, QString tip) {
  picture_ = std::move(picture);
  if (tip != tip_) {
    tip_ = std::move(tip);
    // A changed tip closes the open tooltip, so the next hover shows the new text; the same text
    // keeps it.
    tip_window_.reset();
  }
  update();
}

QRect IconWindow::bounds() const { return tray_.bounds(static_cast<xcb_window_t>(winId())); }

bool IconWindow::event(QEvent* event) {
  if (event->type() == QEvent::Enter) hover_.start();
  if (event->type() == QEvent::Leave) {
    hover_.stop();
    tip_window_.reset();
  }
  return QRasterWindow::event(event);
}

void IconWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (alpha_) {
    // Source mode writes transparent pixels outright instead of blending over stale ones.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(QPoint(), size()), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  } else {
    // No alpha: the picture goes over what the panel shows behind the window.
    QImage behind = tray_.behind(static_cast<xcb_window_t>(winId()), size() * devicePixelRatio());
    if (!behind.isNull()) {
      // The device-pixel image is marked with the window's ratio, so it is drawn at logical size.
      behind.setDevicePixelRatio(devicePixelRatio());
      p.drawImage(0, 0, behind);
    }
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Draws the largest centred square: a 24×30 window gives a 24 px square at y 3.
  int side = std::min(width(), height());
  p.drawImage(QRect((width() - side) / 2, (height() - side) / 2, side, side), picture_);
}

void IconWindow::mousePressEvent(QMouseEvent* event) {
  hover_.stop();
  tip_window_.reset();
  // Other buttons only close the tip.
  if (event->button() == Qt::LeftButton) handlers_.click();
  if (event->button() == Qt::RightButton) handlers_.menu(event->globalPosition().toPoint());
}

}  // namespace tray
