// The popover: a small frameless window under the tray icon that a click on
// the icon opens and the next click closes; it also closes as soon as it
// stops being the active window. Its height is what its rows take. Its view is a compact dashboard: the
// firewall's status, the live speed, today's totals and the plan, pending
// questions, the apps on the network, what was blocked today, and buttons to
// open the main window and to quit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"
#include "kit/theme.h"
#include "shell/tray.h"

namespace popover {

inline constexpr float WIDTH = 300;

// The height the popover's rows take in `window` (its view a `Popover`), in
// whole pixels.
float height_for(fw::Window& window);
// The window's left edge on a display `display_width` wide (none: unknown),
// centred under `anchor_x`, held 8 px from either edge; on a display too narrow
// for both, the left bound wins.
float left(float anchor_x, std::optional<float> display_width);
// The window's top: 6 px under the icon, or 6 px above it (its top at
// `icon_top`) when the display ends before the window would.
float top(float anchor_y, float icon_top, float window_height, float display_bottom);

// Where a window `height` high goes for this anchor: its top left.
struct Placement {
  float x, y;
};
Placement place(const tray::Anchor& anchor, float height);

// Opens the popover under the icon, or closes the one that is open. A click
// that arrives right after the popover closed itself (the click on the icon
// took its activation) is that same click: it does not reopen it. `anchor`
// is asked only when the popover opens; without one the popover opens where
// the compositor puts it when only the compositor places windows (Wayland),
// and elsewhere nothing opens and the answer is false.
bool toggle(fw::App& app, const std::function<std::optional<tray::Anchor>()>& anchor);
// Closes the popover window, if one is open.
void close(fw::App& app);

class Popover final : public fw::View {
 public:
  // `can_block`: whether the firewall's controls are shown (`filter::available`);
  // `anchor`: where the window hangs from as its height follows its rows.
  Popover(fw::Window& window, fw::App& app, bool can_block, std::optional<tray::Anchor> anchor = std::nullopt);
  fw::Element render(fw::Window& window, fw::App& app) override;

 private:
  fw::Element controls(fw::App& app, const theme::Theme& t);
  bool can_block_;
  std::vector<fw::Subscription> subscriptions_;
};

// One current speed: an icon and the rate (faint below 1 B/s).
fw::Element speed_label(const std::string& icon, fw::Hsla colour, const theme::Theme& t, double rate);
// One line of totals: the label, then download and upload in 76-px cells.
fw::Element total_row(std::string label, uint64_t down, uint64_t up, const theme::Theme& t);
// The apps on the network now: the first four of Live, or the quiet line.
fw::Element activity(fw::App& app, const theme::Theme& t);

}  // namespace popover
