// What the desktop's theme gives its applications, read by the app itself:
// the app loads no theme plug-in the desktop names (GTK's ends a setgid
// process). On KDE, the colour scheme and icon theme it writes into the
// user's kdeglobals file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// Colours as 0xRRGGBB words; a key the file does not hold stays unset.
struct KdeColours {
  uint32_t window = 0;                    // [Colors:Window] BackgroundNormal
  std::optional<uint32_t> text;           // [Colors:Window] ForegroundNormal
  std::optional<uint32_t> inactive_text;  // [Colors:Window] ForegroundInactive
  std::optional<uint32_t> selection;      // [Colors:Selection] BackgroundNormal
  std::optional<uint32_t> selected_text;  // [Colors:Selection] ForegroundNormal
  bool operator==(const KdeColours&) const = default;
};

// The colours in the text of a kdeglobals file, whose colours read "R,G,B"
// (an alpha after them is ignored) or "#RRGGBB"; none without the window's
// background.
std::optional<KdeColours> kde_colours_in(std::string_view text);

// Whether the desktop is KDE's: XDG_CURRENT_DESKTOP names it.
bool on_kde();

// On KDE, the colours of the user's kdeglobals (in the configuration
// folder); none elsewhere, or where the file holds none.
std::optional<KdeColours> kde_colours();

// The icon theme the desktop's applications draw from, as Qt's own themes
// for the desktop name it: on KDE the one kdeglobals names ([Icons] Theme,
// by default "breeze"), on any other desktop "Adwaita"; none where no
// desktop is named.
std::optional<std::string> icon_theme();

}  // namespace desktop
