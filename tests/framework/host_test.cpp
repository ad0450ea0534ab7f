// The window on screen (offscreen platform): what it paints when only an
// area changed, input routed past the menu bar, the input method's caret,
// dialogs, transparency and a close from the window manager.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <map>
#include <tuple>

#include "framework/actions.h"
#include "framework/harness.h"
#include "framework/host.h"

using namespace fw;
using fw::harness::TestApp;

namespace {

// A text field whose caret is the given rectangle.
struct Caret final : InputHandler {
  Bounds caret;
  explicit Caret(Bounds b) : caret(b) {}
  std::optional<std::pair<std::string, Range16>> text_for_range(Range16) override { return std::nullopt; }
  std::optional<std::pair<Range16, bool>> selected_range() override { return std::pair{Range16{3, 3}, false}; }
  std::optional<Range16> marked_range() override { return std::nullopt; }
  void unmark() override {}
  void replace_text_in_range(std::optional<Range16>, const std::string&) override {}
  void replace_and_mark_text_in_range(std::optional<Range16>, const std::string&, std::optional<Range16>) override {}
  std::optional<Bounds> bounds_for_range(Range16) override { return caret; }
  std::optional<size_t> character_index_for_point(Point) override { return std::nullopt; }
};

void send_mouse(QWindow* w, QEvent::Type type, QPointF at) {
  Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

struct Host : ::testing::TestWithParam<bool> {
  TestApp t;
  std::map<std::string, int> painted;
  std::vector<std::string> log;
  FocusHandle field;
  std::shared_ptr<Caret> caret = std::make_shared<Caret>(Bounds{{30, 12}, {1, 18}});
  Window* w = nullptr;
  QWindow* window = nullptr;
  float top = 0;  // the menu bar's height, if any

  // Four cells of 100 x 50 in a row; each counts its paints and notes clicks and keys.
  void open(bool menu_bar) {
    set_menus(t.app, {{"File", {{"Quit", "quit"}}}});
    WindowOptions o;
    o.title = "host";
    o.size = {400, 100};
    o.menu_bar = menu_bar;
    w = open_window(t.app, o, [this](Window&, App&) {
      return std::make_shared<FnView>([this](Window&, App&) {
        auto row = div().flex().size_full().track_focus(field).on_key_down([this](const KeyEvent& e, Window&, App&) {
          log.push_back("key " + e.keystroke.text());
          return true;
        });
        for (const char* name : {"a", "b", "c", "d"})
          row.child(div().id(name).w(100).h(50).on_click([this, name](const MouseEvent& e, Window&, App&) {
            log.push_back(std::string("click ") + name + " " + std::to_string(static_cast<int>(e.position.y)));
          }).child(canvas([this, name](Bounds, Window& win, App&) {
            ++painted[name];
            if (name[0] == 'a') win.handle_input(field, caret);
          }).size_full()));
        return row;
      });
    });
    window = harness::shown_window("host");
    ASSERT_NE(window, nullptr);
    harness::grab(window);
    top = static_cast<float>(window->height()) - w->viewport().height;
    w->focus(field);
    harness::grab(window);
    painted.clear();
  }
};

INSTANTIATE_TEST_SUITE_P(MenuBar, Host, ::testing::Bool());

// Areas asked for during a frame are painted together once, and nothing
// outside them; a whole frame paints everything.
TEST_P(Host, AnAreaRepaintsOnlyThatArea) {
  open(GetParam());
  w->repaint({{100, 0}, {100, 50}});
  w->repaint({{110, 10}, {20, 20}});
  harness::paint_now(window);
  EXPECT_EQ(painted, (std::map<std::string, int>{{"b", 1}}));
  painted.clear();
  harness::paint_now(window);
  EXPECT_TRUE(painted.empty()) << "nothing was asked for";
  w->repaint({{250, 0}, {100, 50}});
  harness::paint_now(window);
  EXPECT_EQ(painted, (std::map<std::string, int>{{"c", 1}, {"d", 1}}));
  painted.clear();
  w->refresh();
  harness::paint_now(window);
  EXPECT_EQ(painted, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}));
}

// Pointer positions reach the view less the menu bar's height, presses on
// the bar do not reach the view, keys reach the focused element, and the
// input method is told where the caret is in the window.
TEST_P(Host, InputReachesTheViewBelowTheMenuBar) {
  bool bar = GetParam();
  open(bar);
  EXPECT_EQ(top > 0, bar);
  for (auto [x, y] : std::vector<std::pair<float, float>>{{150, top + 10}, {350, top + 40}}) {
    send_mouse(window, QEvent::MouseMove, {x, y});
    send_mouse(window, QEvent::MouseButtonPress, {x, y});
    send_mouse(window, QEvent::MouseButtonRelease, {x, y});
    t.loop.advance_seconds(1);
  }
  if (bar) {
    send_mouse(window, QEvent::MouseButtonPress, {150, top - 4});
    send_mouse(window, QEvent::MouseButtonRelease, {150, top - 4});
  }
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &tab);
  EXPECT_EQ(log, (std::vector<std::string>{"click b 10", "click d 40", "key tab"}));


  QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImCursorPosition);
  QCoreApplication::sendEvent(window, &query);
  EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
  EXPECT_EQ(query.value(Qt::ImCursorRectangle).toRect(), QRect(30, 12 + static_cast<int>(top), 1, 18));
  EXPECT_EQ(query.value(Qt::ImCursorPosition).toInt(), 3);
  EXPECT_EQ(window->focusObject(), window);
}

// A dialog is kept above the window it belongs to and blocks only that
// window; a pop-up's owner is not blocked.
TEST(HostWindow, ADialogBelongsToItsWindow) {
  TestApp t;
  auto make = [](Window&, App&) { return std::make_shared<FnView>([](Window&, App&) { return div(); }); };
  WindowOptions main_options;
  main_options.title = "main";
  Window* main = open_window(t.app, main_options, make);
  WindowOptions dialog;
  dialog.title = "dialog";
  dialog.dialog_for = main;
  open_window(t.app, dialog, make);
  WindowOptions popup;
  popup.title = "popup";
  popup.popup = true;
  popup.transient_for = main;
  open_window(t.app, popup, make);
  QWindow* main_window = harness::shown_window("main");
  for (auto [title, type, modality] : std::vector<std::tuple<std::string, Qt::WindowType, Qt::WindowModality>>{
           {"dialog", Qt::Dialog, Qt::WindowModal}, {"popup", Qt::Popup, Qt::NonModal}}) {
    QWindow* w = harness::shown_window(title);
    ASSERT_NE(w, nullptr) << title;
    EXPECT_EQ(w->transientParent(), main_window) << title;
    EXPECT_EQ(w->type(), type) << title;
    EXPECT_EQ(w->modality(), modality) << title;
  }
  EXPECT_EQ(harness::shown_window("main")->transientParent(), nullptr);
}

// The window manager's close button closes the window the way the view's
// own close does: after the handler that asked returned.
TEST(HostWindow, ACloseRequestRemovesTheWindow) {
  TestApp t;
  int closed = 0;
  auto hook = on_window_closed(t.app, [&](App&) { ++closed; });
  WindowOptions o;
  o.title = "closing";
  open_window(t.app, o, [](Window&, App&) { return std::make_shared<FnView>([](Window&, App&) { return div(); }); });
  QWindow* w = harness::shown_window("closing");
  ASSERT_NE(w, nullptr);
  QCloseEvent close;
  QCoreApplication::sendEvent(w, &close);
  EXPECT_EQ(windows(t.app).size(), 1u);
  t.loop.run_posted();
  EXPECT_TRUE(windows(t.app).empty());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(harness::shown_window("closing"), nullptr);
}

// A transparent window asks for alpha and is cleared each time it paints:
// what its view no longer paints is gone.
TEST(HostWindow, ATransparentWindowIsClearedWhereItsViewPaintsNothing) {
  TestApp t;
  bool wide = true;
  WindowOptions o;
  o.title = "clear";
  o.size = {100, 60};
  o.transparent = true;
  Window* w = open_window(t.app, o, [&](Window&, App&) {
    return std::make_shared<FnView>([&](Window&, App&) {
      return div().size_full().child(div().w(wide ? 100 : 50).h(60).bg(Hsla::rgb(0xCC3333)));
    });
  });
  QWindow* window = harness::shown_window("clear");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->requestedFormat().hasAlpha());
  EXPECT_EQ(harness::grab(window).pixelColor(80, 30), QColor(0xCC, 0x33, 0x33));
  wide = false;
  w->refresh();
  QImage shot = harness::grab(window);
  EXPECT_EQ(shot.pixelColor(20, 30), QColor(0xCC, 0x33, 0x33));
  EXPECT_NE(shot.pixelColor(80, 30), QColor(0xCC, 0x33, 0x33));
}

}  // namespace
