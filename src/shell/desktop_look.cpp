/*
 * Builds the application's palette from the desktop's colours and keeps it current. palette_of
 * fills any colour KDE leaves out from the app's own light or dark table. desktop_palette prefers
 * KDE's colours, then the portal's light or dark preference, else none. DesktopLook reads KDE's
 * colours when built, and reads them again after a KDE palette change or a scheme-feed change.
 * Each time it applies the result to QGuiApplication.
 */
#include "shell/desktop_look.h"

#include <QGuiApplication>

#include "kit/theme.h"

namespace shell {

namespace {

// fromRgb ignores the word's top byte and sets alpha to 255, so the word is read as red, green and
// blue.
QColor rgb(uint32_t word) { return QColor::fromRgb(word); }
QColor qcolour(fw::Hsla c) { return QColor::fromRgba(c.argb()); }

// The roles the app's own painting reads (menus, the tray's tooltip).
QPalette palette(QColor window, QColor text, QColor inactive, QColor line, QColor selection, QColor selected) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Disabled, QPalette::WindowText, inactive);
  p.setColor(QPalette::Mid, line);
  p.setColor(QPalette::Highlight, selection);
  p.setColor(QPalette::HighlightedText, selected);
  return p;
}

QColor mix(QColor a, QColor b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

}  // namespace

QPalette palette_of(const desktop::KdeColours& c) {
  QColor window = rgb(c.window);
  // A lightness under 128, half of Qt's 0 to 255 scale, counts as dark; it picks the app table
  // that fills the missing roles.
  bool dark = window.lightness() < 128;
  QPalette own = palette_of(dark);
  QColor text = c.text ? rgb(*c.text) : own.color(QPalette::WindowText);
  // The Mid line is always the half-way mix of window and text, and so is a missing inactive
  // colour: a white window with black text gives (127, 127, 127).
  return palette(window, text, c.inactive_text ? rgb(*c.inactive_text) : mix(window, text), mix(window, text),
                 c.selection ? rgb(*c.selection) : own.color(QPalette::Highlight),
                 c.selected_text ? rgb(*c.selected_text) : own.color(QPalette::HighlightedText));
}

QPalette palette_of(bool dark) {
  auto t = theme::Theme::from(dark ? theme::DARK : theme::LIGHT);
  // The selected text is white on the accent in both tables.
  return palette(qcolour(t.panel), qcolour(t.fg), qcolour(t.faint), qcolour(t.border_strong), qcolour(t.accent),
                 Qt::white);
}

std::optional<QPalette> desktop_palette(const std::optional<desktop::KdeColours>& kde,
                                        std::optional<bool> prefers_dark) {
  if (kde) return palette_of(*kde);
  if (prefers_dark) return palette_of(*prefers_dark);
  return std::nullopt;
}

DesktopLook::DesktopLook(QDBusConnection bus, ReadKde read_kde, const desktop::SchemeFeed& scheme)
    : read_kde_(std::move(read_kde)), kde_(read_kde_()), scheme_(scheme, [this] {
        // KDE's portal tells its colour scheme's changes too.
        kde_ = read_kde_();
        apply();
      }) {
  bus.connect(QString(), QStringLiteral("/KGlobalSettings"), QStringLiteral("org.kde.KGlobalSettings"),
              QStringLiteral("notifyChange"), this, SLOT(kde_changed(int, int)));
  apply();
}

void DesktopLook::kde_changed(int type, int) {
  // Only a type-0 change leads to a new read of KDE's colours.
  if (type != 0) return;
  kde_ = read_kde_();
  apply();
}

void DesktopLook::apply() {
  // With neither KDE's colours nor a stated preference, a default QPalette is set.
  QGuiApplication::setPalette(desktop_palette(kde_, scheme_.prefers_dark()).value_or(QPalette()));
}

}  // namespace shell
