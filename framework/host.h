// Windows on screen: one QWindow per window hosts a `fw::Window`, paints it
// through a backing store and feeds it pointer, key and input-method events;
// a window may carry the application's menu bar above its view.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "window.h"

namespace fw {

struct WindowOptions {
  std::string title;
  Size size{800, 600};
  std::optional<Point> origin;  // screen position
  bool centred = false;         // centred on the primary screen (when no origin)
  bool popup = false;           // no title bar or window controls
  // A pop-up that drops from a bar (the menu bar's menus) rather than one
  // that pops up where it was asked: compositors' rules go by the type.
  bool dropdown = false;
  bool focus = true;
  bool show = true;
  bool movable = true;
  bool resizable = true;
  bool minimizable = true;
  bool menu_bar = false;     // the application's menus (`set_menus`) above the view
  bool transparent = false;  // the view paints its own background
  Size min_size;
  // A dialog of that window: kept above it by the window manager, and the
  // window takes no input while the dialog is open.
  Window* dialog_for = nullptr;
  // The window it belongs to, without blocking it (a pop-up's owner).
  Window* transient_for = nullptr;
  // A pop-up's: the pointer moved outside it while it holds the pointer
  // (screen coordinates).
  std::function<void(App&, Point)> pointer_outside;
};

// The window manager's frame around a window, in logical pixels.
struct FrameExtents {
  float left = 0, top = 0, right = 0, bottom = 0;
};
// Where a window opens and the least size it keeps there.
struct Fit {
  Bounds placed;
  Size min;
  bool operator==(const Fit&) const = default;
};
// Where a window of `size` (at least `min`) opens on a screen whose free area
// is `area`, in a frame of `frame`: shrunk so that it fits the area with its
// frame, down to `min` and below it where the area is smaller still, and
// centred there.
Fit fit_window(Bounds area, Size size, Size min, FrameExtents frame = {});
// Opens a window whose root view `make_view` creates. Never null.
Window* open_window(App& app, const WindowOptions& options, const Window::MakeView& make_view);
// The open windows, oldest first.
std::vector<Window*> windows(App& app);
// Whether `window` is still among them: not closed, or closing but not yet removed.
bool is_open(App& app, const Window* window);
// Runs `f` after any window closed.
Subscription on_window_closed(App& app, std::function<void(App&)> f);
// Installs the system clipboard on the application.
void use_system_clipboard(App& app);
// The appearance the platform shows now.
Appearance system_appearance();
// Whether the compositor alone places windows (Wayland): a window's origin
// means nothing there, and a pop-up needs a window it belongs to.
bool compositor_places_windows();

}  // namespace fw
