// The palette, the embedded fonts and assets, and the low-level drawing
// helpers every view shares: tinted icons, the icon button, the 4 × 4
// ordered-dither painter with the bar and speed graph built on it, and the
// tooltip view.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/element.h"
#include "framework/result.h"
#include "framework/window.h"

namespace theme {

using fw::Hsla;

struct Theme {
  Hsla bg, panel, card, hover, track, border, border_strong, fg, muted, faint, accent, green, ink;

  // The palette for the window's appearance: dark for the dark appearances,
  // light for every other.
  static Theme of(const fw::Window& window);
  // The palette of a table of 13 0xRRGGBB words in field order.
  static Theme from(const std::array<uint32_t, 13>& table);
};

// The contrast ratio of two opaque colours, 1 to 21, as the accessibility
// guidelines reckon it from their relative luminance.
float contrast(Hsla a, Hsla b);
// `colour` with its alpha laid over the opaque `below`, as one opaque colour.
Hsla over(Hsla colour, Hsla below);
// `colour` darkened on a light background, lightened on a dark one, just
// enough for text in it to stand out from `background` by `ratio`.
Hsla legible(Hsla colour, Hsla background, float ratio = 4.5f);
// `colour` darkened just enough for white text on it to stand out by 4.5:1:
// the fill of a button or chip that writes in white.
Hsla under_white(Hsla colour);

extern const std::array<uint32_t, 13> DARK;
extern const std::array<uint32_t, 13> LIGHT;

// Registers the four embedded "Paper Mono" weights and the system UI font.
// Fails with a message beginning "bundled Paper Mono fonts".
fw::Result<void> load_fonts(fw::App& app);

// The family name of the embedded monospaced fonts.
inline constexpr const char* PAPER_MONO = "Paper Mono";

// The asset source: "logo.png", "icons/{name}.svg", "dither/{level}/{cell}.svg".
class Assets final : public fw::AssetSource {
 public:
  std::optional<fw::Bytes> load(std::string_view path) const override;
  std::vector<std::string> list(std::string_view path) const override;
};

struct Icon {
  const char* name;
  const char* body;  // inner markup of a 256 × 256 drawing
};
extern const std::array<Icon, 21> ICONS;
// The icons' strokes: 16 of their 256 units.
inline constexpr float ICON_STROKE = 16.f / 256;

// The standard 4 × 4 Bayer matrix, rows top to bottom.
inline constexpr uint8_t BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The pattern tile document of a dither path, or none when the path is not one.
std::optional<std::string> dither_svg(std::string_view path);
// The embedded logo, 1024 × 1024 RGBA PNG.
std::string_view logo_png();

// An SVG icon `size` square that neither grows nor shrinks, tinted `color`.
fw::Element icon(const std::string& name, Hsla color, float size);
// A 28 × 28 clickable box holding the icon in `muted`; the caller adds the click.
fw::Element icon_button(fw::ElementId id, const std::string& name, const Theme& t);
// Paints `bounds` at `density` (0..1) in the ordered-dither pattern of `cell`-px cells.
void paint_dither(fw::Window& window, fw::App& app, fw::Bounds bounds, Hsla color, float density, float cell);
// The same pattern over `bounds` exactly: a box whose size is no multiple of
// the cell keeps its size (its last cells are cut) instead of snapping to the
// cell grid.
void paint_dither_within(fw::Window& window, fw::Bounds bounds, Hsla color, float density, float cell);
// A canvas filling its parent: the segments left to right over a 50 % dither track.
fw::Element dither_bar(std::vector<std::pair<float, Hsla>> segments, Hsla track);
// A canvas filling its parent: (download, upload) samples, oldest first, as
// stacked 2-px columns scaled so that `top` fills the height.
fw::Element speed_graph(std::vector<std::pair<double, double>> samples, const Theme& t, double top);
// Observes the speed history for a view that shows it: the counter tick
// notifies every second while one is open, and `redraw` runs only when the
// view would show something new (its graph, top, newest rate or the
// counters), not for a second that only lengthens a still history.
fw::Subscription on_speed_shown(fw::App& app, std::function<void(fw::App&)> redraw);

// The tooltip view.
class Tip final : public fw::View {
 public:
  explicit Tip(std::string text) : text(std::move(text)) {}
  fw::Element render(fw::Window& window, fw::App& app) override;
  std::string text;
};
// A tooltip builder for `fw::Element::tooltip`.
fw::TooltipFn tip(std::string text);

}  // namespace theme
