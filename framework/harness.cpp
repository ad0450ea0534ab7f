/*
 * Runs the framework's windows under a headless Qt. start_qt makes one QGuiApplication on the
 * offscreen platform. TestWindow wraps a Window, draws it into images and reads element bounds
 * from the laid-out tree. Its pointer helpers draw a frame first, so the bounds are current before
 * synthetic events go to an element's centre. The free functions work on real QWindows: find a
 * visible one, deliver its pending update and grab its pixels.
 */
#include "harness.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <sstream>

// Fontconfig keeps its caches until exit; the leak checker need not report them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace fw::harness {

void start_qt() {
  if (QCoreApplication::instance()) return;
  // Overwrite flag 0: a QT_QPA_PLATFORM already set in the environment wins over offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Static because QGuiApplication keeps referring to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "purlow-test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: its teardown at exit would outlive Qt's thread storage.
  static auto* qt = new QGuiApplication(argc, argv);
  (void)qt;
}

TestApp::TestApp() { start_qt(); }

TestWindow::TestWindow(App& app, Size size, const Window::MakeView& make_view) : window_(app, size, make_view) {
  start_qt();
}

TestWindow::TestWindow(App& app, Size size, std::function<Element(Window&, App&)> render)
    : window_(app, size, [render = std::move(render)](Window&, App&) { return std::make_shared<FnView>(render); }) {
  start_qt();
}

QImage TestWindow::frame(float scale) {
  Size s = window_.viewport();
  // Sized in device pixels, truncated: a 200x100 viewport at scale 2 gives 400x200, and the pixel
  // ratio lets drawing stay in logical units.
  QImage img(static_cast<int>(s.width * scale), static_cast<int>(s.height * scale), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale);
  // A new QImage's memory is uninitialised, so whatever the window leaves unpainted must start
  // transparent.
  img.fill(Qt::transparent);
  QPainter p(&img);
  window_.draw(p);
  p.end();
  return img;
}

Bounds TestWindow::bounds(const ElementId& id) const {
  const Node* n = window_.find(id);
  return n ? n->bounds : Bounds{};
}

namespace {
void dump_node(const Node& n, int depth, std::ostringstream& out) {
  // Nodes without an id print nothing and add no indent, so their children appear at the parent's
  // depth.
  if (n.id) {
    const Bounds& b = n.bounds;
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << n.id->text() << ' ' << b.origin.x << ' ' << b.origin.y
        << ' ' << b.size.width << ' ' << b.size.height << '\n';
    ++depth;
  }
  for (auto& c : n.children) dump_node(c.node(), depth, out);
}
}  // namespace

std::string TestWindow::dump() const {
  std::ostringstream out;
  if (const Node* r = window_.root()) dump_node(*r, 0, out);
  return out.str();
}

void TestWindow::click(const ElementId& id, int count) {
  // Drawing lays the tree out, so bounds() reads this state rather than an older frame.
  frame();
  Bounds b = bounds(id);
  // Bounds at (10,20) sized 100x40 give the point (60,40).
  Point c{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  window_.mouse_move(c);
  window_.mouse_down(c, MouseButton::Left, {}, count);
  window_.mouse_up(c, MouseButton::Left, {});
}

void TestWindow::hover(const ElementId& id) {
  frame();
  Bounds b = bounds(id);
  window_.mouse_move({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
}

bool save_png(const QImage& image, const std::string& path) { return image.save(QString::fromStdString(path), "PNG"); }

QWindow* shown_window(const std::string& title) {
  QWindow* found = nullptr;
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->isVisible() && (title.empty() || w->title() == QString::fromStdString(title))) found = w;
  return found;
}

QImage grab(QWindow* window) {
  paint_now(window);
  return window->screen()->grabWindow(window->winId()).toImage();
}

void paint_now(QWindow* window) {
  // Pending events go first, then an UpdateRequest is sent at once rather than queued.
  QCoreApplication::processEvents();
  QEvent update(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(window, &update);
}

}  // namespace fw::harness
