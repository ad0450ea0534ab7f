// Test harness: a headless application on the manual loop, windows rendered
// offscreen into images, the laid-out tree by element id, synthetic input.
#pragma once

#include <QImage>
#include <memory>

class QWindow;
#include <string>

#include "app.h"
#include "executor.h"
#include "window.h"

namespace fw::harness {

// Starts Qt on its offscreen platform once per process.
void start_qt();

// An application on a manual loop with a virtual clock.
struct TestApp {
  TestApp();
  ManualLoop loop;
  Background bg{1};
  App app{loop, bg};
};

class TestWindow {
 public:
  TestWindow(App& app, Size size, const Window::MakeView& make_view);
  TestWindow(App& app, Size size, std::function<Element(Window&, App&)> render);
  Window& window() { return window_; }
  Window* operator->() { return &window_; }

  // Draws one frame (device pixel ratio `scale`) and returns it.
  QImage frame(float scale = 1);
  // The bounds of an element of the last frame; zero when it is absent.
  Bounds bounds(const ElementId& id) const;
  // "id x y w h" per element with an id, indented by depth.
  std::string dump() const;
  // Pointer helpers at an element's centre; each draws a frame first.
  void click(const ElementId& id, int count = 1);
  void hover(const ElementId& id);

 private:
  Window window_;
};

bool save_png(const QImage& image, const std::string& path);

// The newest visible window on screen (with that title, when one is given).
QWindow* shown_window(const std::string& title = "");
// Delivers what is pending for the window (expose, paint) and returns what it
// shows on screen.
QImage grab(QWindow* window);
// Paints what the window has asked to paint, now, rather than at the next frame.
void paint_now(QWindow* window);

using fw::NullHost;

}  // namespace fw::harness
