/*
 * Draws the tray picture, places the popover, and runs the MenuBar that chooses between the D-Bus
 * item and the XEmbed icon. picture() starts from a contrasting outline of the cached glyph, lays
 * the glyph in the ink over it, and adds a badge for the count or a stop; badge() and the
 * colour-scheme callback repaint both icons through redraw(). MenuBar creates the sni::Item at
 * once and docks an XEmbed icon only when no watcher is on the bus or the watcher reports no host,
 * and hosted() switches between them. The geometry helpers convert host and icon points from
 * device to logical pixels and find the display and anchor for the popover.
 */
#include "shell/tray.h"

#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "build_settings.h"
#include "framework/host.h"
#include "pages/firewall/page.h"
#include "shell/tray_icon.h"
#include "shell/xembed.h"

namespace tray {

namespace {

QImage draw_glyph() {
  // An alpha-only mask: the drop is filled opaque, then the bars are cleared back to zero alpha.
  QImage mask(SIZE, SIZE, QImage::Format_Alpha8);
  mask.fill(0);
  QPainter p(&mask);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath drop;
  drop.moveTo(18, 1.5);
  drop.cubicTo(18, 1.5, 5, 14.5, 5, 22.5);
  // The lower half of a 26 px circle centred at (18, 22.5), from its left side round the bottom to
  // its right, joining the two curves at x 5 and x 31.
  drop.arcTo(QRectF(5, 9.5, 26, 26), 180, 180);
  drop.cubicTo(31, 14.5, 18, 1.5, 18, 1.5);
  p.fillPath(drop, Qt::black);
  // Three bars of rising height, cut out of the lower right.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  const float bottom = 30.5f;
  const float tops[] = {25, 21.5f, 18};
  // Bars 3 px wide at x 15.5, 20 and 24.5, reaching down to y 30.5 from tops 25, 21.5 and 18, so
  // their heights are 5.5, 9 and 12.5.
  for (int i = 0; i < 3; ++i) p.fillRect(QRectF(15.5 + i * 4.5, tops[i], 3, bottom - tops[i]), Qt::black);
  return mask;
}

// The glyph grown by 2 px all round in `colour`: drawn under the ink, it
// keeps the drop readable on a panel of the ink's own shade, light or dark.
QImage outline(QColor colour) {
  QImage img(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (dx * dx + dy * dy <= 5) p.drawImage(dx, dy, glyph());
  // SourceIn keeps the stamped alpha and replaces every colour with `colour`.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(img.rect(), colour);
  return img;
}

}  // namespace

const QImage& glyph() {
  // Drawn once on first use and shared after that; a function-local static is initialised only
  // once, even across threads.
  static const QImage mask = draw_glyph();
  return mask;
}

QImage picture(size_t count, QColor ink, bool stopped) {
  // The rim takes the shade opposite the ink: ink with lightness below 128, such as 0x1A1A1A, gets
  // the light rim 0xF2F2F2, and light ink gets the dark one.
  QImage img = outline(ink.lightness() < 128 ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1A, 0x1A, 0x1A));
  {
    QImage body(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
    body.fill(ink);
    QPainter b(&body);
    // DestinationIn keeps the ink only where the glyph mask has alpha, giving a glyph-shaped fill
    // that is then laid over the outline.
    b.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    b.drawImage(0, 0, glyph());
    QPainter(&img).drawImage(0, 0, body);
  }
  // No badge without questions unless stopped; when stopped, "!" replaces the count.
  if (count == 0 && !stopped) return img;
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font = p.font();
  font.setPixelSize(15);
  font.setBold(true);
  p.setFont(font);
  QString text = stopped ? QStringLiteral("!") : QString::number(count);
  // At least 18 px wide, so short text gets a circle of radius 9; longer counts widen it into a
  // pill, so text 20 px wide gives 28 px, set against the right edge.
  qreal width = std::max<qreal>(18, QFontMetricsF(font).horizontalAdvance(text) + 8);
  QRectF badge(SIZE - width, 0, width, 18);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF, 0x33, 0x00));
  p.drawRoundedRect(badge, 9, 9);
  p.setPen(Qt::white);
  p.drawText(badge, Qt::AlignCenter, text);
  return img;
}

QString tooltip(bool stopped) {
  QString product = QString::fromUtf8(build::PRODUCT);
  if (!stopped) return product;
  return product + QStringLiteral(" · ") + QString::fromUtf8(firewall::STOPPED);
}

namespace {

// The index of the display that holds `point`, by display_of's rule.
std::optional<size_t> holding(QPoint point, const std::vector<QRect>& displays) {
  // Testing y − 1 moves the point up a pixel: with one 1920×1080 display at (0, 0) above another
  // at y 1080, the point (100, 1080) tests y 1079 and lands on the upper one.
  int x = point.x(), y = point.y() - 1;
  for (size_t i = 0; i < displays.size(); ++i) {
    const QRect& d = displays[i];
    // QRect's right() and bottom() stop one short of the edge.
    if (d.x() <= x && x <= d.x() + d.width() && d.y() <= y && y <= d.y() + d.height()) return i;
  }
  return std::nullopt;
}

std::vector<QRect> bounds_of(const std::vector<Display>& displays) {
  std::vector<QRect> bounds;
  for (const Display& d : displays) bounds.push_back(d.bounds);
  return bounds;
}

}  // namespace

std::optional<QRect> display_of(QPoint point, const std::vector<QRect>& displays) {
  auto i = holding(point, displays);
  if (!i) return std::nullopt;
  return displays[*i];
}

// Each QScreen gives its geometry, available geometry and device pixel ratio, the first two in
// logical pixels.
std::vector<Display> displays() {
  std::vector<Display> all;
  for (QScreen* s : QGuiApplication::screens())
    all.push_back({s->geometry(), s->availableGeometry(), s->devicePixelRatio()});
  return all;
}

const Display* display_at(QPoint device, const std::vector<Display>& displays) {
  std::vector<QRect> bounds;
  for (const Display& d : displays)
    bounds.emplace_back(d.bounds.topLeft(), (QSizeF(d.bounds.size()) * d.ratio).toSize());
  auto i = holding(device, bounds);
  return i ? &displays[*i] : nullptr;
}

QPoint logical_of(QPoint device, const Display& display) {
  QPoint origin = display.bounds.topLeft();
  // Only the offset from the display's corner is scaled: device (3000, 200) on a display at (1920,
  // 0) with ratio 2 gives (2460, 100).
  return origin + (QPointF(device - origin) / display.ratio).toPoint();
}

std::optional<QPoint> logical_of(QPoint device, const std::vector<Display>& displays) {
  const Display* on = display_at(device, displays);
  if (!on) return std::nullopt;
  return logical_of(device, *on);
}

std::optional<Anchor> anchor_at(QPoint point, const std::vector<Display>& displays) {
  auto i = holding(point, bounds_of(displays));
  if (!i) return std::nullopt;
  QRect work = displays[*i].work;
  // An invalid work area falls back to the whole display.
  if (!work.isValid()) work = displays[*i].bounds;
  // Clamped with edges included, one past QRect's right(): a click at y 1070 in a bottom panel,
  // with a work area 1040 high, becomes y 1040, the panel's top.
  QPoint at(std::clamp(point.x(), work.x(), work.x() + work.width()),
            std::clamp(point.y(), work.y(), work.y() + work.height()));
  // icon_top is the point's own y here, since a host gives no separate icon top.
  return Anchor{at, at.y(), work};
}

std::vector<fw::PopupItem> menu_items() {
  return {{std::string("Open ") + build::PRODUCT, ""}, {std::string("Quit ") + build::PRODUCT, ""}};
}

std::unique_ptr<MenuBar> MenuBar::create(fw::App& app, shell::Clicks::Sender clicks, Commands commands,
                                         QDBusConnection bus, const desktop::SchemeFeed& scheme) {
  // Built with new because the constructor is private, out of make_unique's reach.
  return std::unique_ptr<MenuBar>(new MenuBar(app, std::move(clicks), std::move(commands), std::move(bus), scheme));
}

MenuBar::MenuBar(fw::App& app, shell::Clicks::Sender clicks, Commands commands, QDBusConnection bus,
                 const desktop::SchemeFeed& scheme)
    : app_(app.weak()),
      clicks_(std::move(clicks)),
      commands_(std::move(commands)),
      bus_(bus),
      scheme_(scheme, [this] { badge(mark_); }),
      ink_(ink()),
      item_(bus, {[this](std::optional<QPoint> at) { activated(at); }, [this] { commands_.open(); },
                  [this](std::optional<QPoint> at) { show_menu(at ? logical_of(*at, displays()) : std::nullopt); },
                  [this](bool on) { hosted(on); }}) {
  // The D-Bus item gets its picture at once, before any host can read its properties.
  item_.show(image(), tooltip(false));
  // Each change of the X11 tray re-runs hosted with the item's current state, which docks or drops
  // the XEmbed icon.
  tray_ = xembed::Tray::follow([this] { hosted(item_.hosted()); });
  // With a watcher on the bus, its answer decides which icon shows.
  waiting_ = sni::watched(bus_);
  // No watcher now: the XEmbed icon docks at once if a tray manager is present.
  if (!waiting_) dock();
}

MenuBar::~MenuBar() = default;

void say_no_tray() {
  std::fputs("Purlow: menu bar item: no system tray on this desktop yet; the icon appears when one starts\n", stderr);
}

bool MenuBar::shown() const { return item_.hosted() || waiting_ || docked(); }

bool MenuBar::docked() const { return icon_ && tray_->manager(); }

void MenuBar::dock() {
  // The old icon goes first, so a re-dock never leaves two windows in the tray; with no tray or no
  // manager, none remains.
  icon_.reset();
  if (!tray_ || !tray_->manager()) return;
  IconWindow::Handlers handlers{[this] {
                                  // A click on the XEmbed icon clears host_click_, so anchor()
                                  // uses the icon's own bounds.
                                  host_click_.reset();
                                  clicks_.send(shell::Click{});
                                },
                                [this](QPoint at) { show_menu(at); }};
  icon_ = std::make_unique<IconWindow>(*tray_, std::move(handlers), image(), tooltip(mark_.stopped));
}

void MenuBar::hosted(bool on) {
  // waiting_ is cleared on every call; starting is true only for the first answer while waiting.
  bool starting = std::exchange(waiting_, false);
  // A host shows the D-Bus item, so the XEmbed icon is dropped.
  if (on) return icon_.reset();
  dock();
  // A watcher without a host, and no tray: the start ends with the window.
  if (!starting || docked()) return;
  say_no_tray();
  commands_.open();
}

void MenuBar::activated(std::optional<QPoint> at) {
  // A point means nothing to a Wayland client: its windows go where the
  // compositor puts them.
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) at.reset();
  // host_click_ is set even when the point is none, which anchor() reads as a host click without a
  // place.
  host_click_ = at;
  clicks_.send(shell::Click{});
}

void MenuBar::show_menu(std::optional<QPoint> at) {
  QPoint p = at.value_or(QCursor::pos());
  // app_ is weak: once the app is gone, no menu opens.
  app_.with([&](fw::App& a) {
    fw::popup_menu(a, menu_items(), {static_cast<float>(p.x()), static_cast<float>(p.y())},
                   [this](fw::App&, size_t item) { item == 0 ? commands_.open() : commands_.quit(); });
  });
}

QColor MenuBar::ink() const {
  auto look = fw::system_appearance();
  // The portal's preference wins; only when it has none does the app's appearance decide, with
  // dark or vibrant dark giving light ink.
  bool dark = scheme_.prefers_dark().value_or(look == fw::Appearance::Dark || look == fw::Appearance::VibrantDark);
  return dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1A, 0x1A, 0x1A);
}

void MenuBar::badge(shell::Mark mark) {
  QColor now = ink();
  // Repaints only when the mark or the ink changed, so the scheme callback can call this freely.
  if (mark == mark_ && now == ink_) return;
  mark_ = mark;
  ink_ = now;
  redraw();
}

void MenuBar::redraw() {
  QImage drawn = image();
  QString tip = tooltip(mark_.stopped);
  item_.show(drawn, tip);
  // The XEmbed icon, when there is one, gets the same picture and tip as the D-Bus item.
  if (icon_) icon_->show_picture(std::move(drawn), std::move(tip));
}

std::optional<Anchor> MenuBar::anchor() const {
  auto screens = displays();
  // Outer empty means the XEmbed icon was clicked last, or nothing was; inner empty means a host
  // click without a point.
  if (host_click_) {
    if (auto at = *host_click_) {
      auto point = logical_of(*at, screens);
      return point ? anchor_at(*point, screens) : std::nullopt;
    }
    // No point given: on X11 the pointer is where the host was clicked.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return std::nullopt;
    return anchor_at(QCursor::pos(), screens);
  }
  QRect at = icon_ ? icon_->bounds() : QRect();
  // With no icon, or an icon without bounds, the anchor is the pointer on its display.
  if (!at.isValid() || at.isEmpty()) {
    QPoint pointer = QCursor::pos();
    auto display = display_of(pointer, bounds_of(screens));
    if (!display) return std::nullopt;
    return Anchor{pointer, pointer.y(), *display};
  }
  // Bottom centre in device pixels: an icon at (1800, 1056), 24×24, gives (1812, 1080); this and
  // the icon's top are converted with the display that holds the bottom centre.
  QPoint bottom(at.x() + at.width() / 2, at.y() + at.height());
  const Display* on = display_at(bottom, screens);
  if (!on) return std::nullopt;
  return Anchor{logical_of(bottom, *on), logical_of(at.topLeft(), *on).y(), on->bounds};
}

}  // namespace tray
