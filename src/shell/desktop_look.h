// The desktop's light or dark, as the app's palette, which every window
// follows (the main window, the popover, About, the menus). The app loads no
// theme plug-in the desktop names (GTK's ends a setgid process), so it asks
// the desktop itself: KDE's colour scheme on KDE, read again whenever KDE
// says its colours changed; elsewhere the settings portal's preference,
// followed as the user changes it.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <functional>
#include <optional>

#include "platform/desktop_theme.h"
#include "shell/color_scheme.h"

namespace shell {

// The palette in KDE's colours.
QPalette palette_of(const desktop::KdeColours& colours);
// The palette of the app's own dark or light table.
QPalette palette_of(bool dark);
// KDE's colours where there are any, else the preferred light or dark; none:
// Qt's own palette.
std::optional<QPalette> desktop_palette(const std::optional<desktop::KdeColours>& kde,
                                        std::optional<bool> prefers_dark);

class DesktopLook final : public QObject {
  Q_OBJECT

 public:
  using ReadKde = std::function<std::optional<desktop::KdeColours>()>;
  // Sets the palette at once for KDE's colours, and as the portal answers.
  DesktopLook(QDBusConnection bus, ReadKde read_kde, const desktop::SchemeFeed& scheme);

 private slots:
  // KDE's word that a setting changed; type 0 is the palette.
  void kde_changed(int type, int arg);

 private:
  void apply();
  ReadKde read_kde_;
  std::optional<desktop::KdeColours> kde_;
  ColorScheme scheme_;
};

}  // namespace shell
