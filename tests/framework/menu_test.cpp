// Pop-up menus and the drawn menu bar, driven through their windows on the
// offscreen platform: keys, clicks, presses outside, switching menus, the
// actions items run, and PNGs of both in light and dark palettes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QWindow>
#include <algorithm>
#include <filesystem>

#include "framework/actions.h"
#include "framework/harness.h"
#include "framework/host.h"
#include "framework/menu.h"

using namespace fw;
using fw::harness::TestApp;

namespace {

// Sends only a press, never a release. sendEvent delivers it synchronously, but work the menu
// posts still needs t.loop.run_posted() before it takes effect.
void key(QWindow* w, int k) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

void mouse(QWindow* w, QEvent::Type type, QPointF at) {
  // A press holds the left button. A move or a release reports no buttons held, because after a
  // release the button is already up.
  Qt::MouseButtons held = type == QEvent::MouseMove || type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  // The global position comes from the target window's own mapping, so code that compares screen
  // positions across the bar and its popup sees consistent points.
  QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// The move comes first so the pointer's hover state is set before the press, as it would be with a
// real pointer.
void click(QWindow* w, QPointF at) {
  mouse(w, QEvent::MouseMove, at);
  mouse(w, QEvent::MouseButtonPress, at);
  mouse(w, QEvent::MouseButtonRelease, at);
}

// For example, bounds with left 10, top 20 and size 100×30 give the point (60, 35).
QPointF centre_of(Bounds b) { return {b.left() + b.size.width / 2, b.top() + b.size.height / 2}; }

// The texts of a node and its descendants, in order.
std::vector<std::string> texts(const Node& n) {
  // Pre-order traversal: a node's own text comes before the texts of its children, which are
  // visited in order.
  std::vector<std::string> out;
  if (n.kind == Kind::Text) out.push_back(n.content);
  for (auto& c : n.children)
    for (auto& t : texts(c.node())) out.push_back(t);
  return out;
}

// Returns the first match in pre-order, or nullptr if no text node in the subtree has exactly this
// content.
const Node* text_node(const Node& n, const std::string& text) {
  if (n.kind == Kind::Text && n.content == text) return &n;
  for (auto& c : n.children)
    if (const Node* found = text_node(c.node(), text)) return found;
  return nullptr;
}

// Index 1, with an empty label and key, is the separator the tests click on. Index 3 has a label
// but no key text.
const std::vector<PopupItem> ITEMS = {{"Open", "Ctrl+O"}, {"", ""}, {"Save As…", "Ctrl+Shift+S"}, {"Quit", ""}};

// chosen records every index the menu's callback receives. open_when_chosen records whether the
// menu was still listed among the app's windows when the callback ran.
struct PopupMenus : ::testing::Test {
  TestApp t;
  std::vector<size_t> chosen;
  bool open_when_chosen = false;
  Window* menu = nullptr;
  QWindow* window = nullptr;

  // Opens at (100, 100). The callback runs is_open() at choosing time, which lets tests check that
  // a choice is delivered only after the menu has left windows().
  void open(std::vector<PopupItem> items = ITEMS) {
    menu = popup_menu(t.app, std::move(items), {100, 100}, [this](App&, size_t i) {
      chosen.push_back(i);
      open_when_chosen = is_open();
    });
    window = harness::shown_window();
    ASSERT_NE(window, nullptr);
    harness::grab(window);
  }
  // Open means the menu's Window pointer is still in windows(t.app).
  bool is_open() {
    auto list = windows(t.app);
    return std::find(list.begin(), list.end(), menu) != list.end();
  }
  // The point to press for row i: the centre of the element with id ("menu-item", i).
  QPointF item(size_t i) { return centre_of(menu->find(ElementId("menu-item", static_cast<int64_t>(i)))->bounds); }
};

// Separators sit at indices 0, 2 and 5. With no current item, +1 lands on the first real item and
// -1 on the last. Stepping past either end wraps around, e.g. +1 from 4 goes to 1.
TEST(PopupMenu, StepsSkipSeparatorsAndWrapAroundTheEnds) {
  std::vector<PopupItem> items = {{"", ""}, {"A", ""}, {"", ""}, {"B", ""}, {"C", ""}, {"", ""}};
  struct Case {
    std::optional<size_t> from;
    int step;
    std::optional<size_t> next;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 1, 1},
                                         {1, 1, 3},
                                         {3, 1, 4},
                                         {4, 1, 1},
                                         {std::nullopt, -1, 4},
                                         {4, -1, 3},
                                         {1, -1, 4}}) {
    // The message prints -1 when there is no starting item.
    EXPECT_EQ(step_item(items, c.from, c.step), c.next) << (c.from ? static_cast<int>(*c.from) : -1) << " " << c.step;
  }
  // A list made only of separators, or an empty list, has nothing to step to.
  EXPECT_EQ(step_item({{"", ""}, {"", ""}}, std::nullopt, 1), std::nullopt);
  EXPECT_EQ(step_item({}, std::nullopt, -1), std::nullopt);
}

TEST(PopupMenu, StaysOnTheScreenHoldingItsCorner) {
  Bounds screen{{0, 0}, {1000, 800}};
  struct Case {
    Point at;
    Point placed;
  };
  for (const Case& c : std::vector<Case>{{{100, 100}, {100, 100}},
                                         {{950, 100}, {800, 100}},
                                         {{100, 750}, {100, 500}},
                                         {{990, 790}, {800, 500}},
                                         {{-20, -5}, {0, 0}}}) {
    // On a 1000×800 screen with a 200×300 menu, x=950 moves left to 1000−200=800 and y=750 moves
    // up to 800−300=500. A negative corner is clamped to 0.
    Point p = place_menu(screen, c.at, {200, 300});
    EXPECT_EQ(p.x, c.placed.x) << c.at.x << "," << c.at.y;
    EXPECT_EQ(p.y, c.placed.y) << c.at.x << "," << c.at.y;
  }
}

// Down from none highlights the first item; Return or space choose the
// highlighted item once the menu has closed; Escape closes it choosing nothing.
TEST_F(PopupMenus, KeysHighlightAndChoose) {
  struct Case {
    std::vector<int> keys;
    std::optional<size_t> chosen;
    bool stays_open;
  };
  // Four Downs go 0, 2, 3 and then wrap back to 0, skipping the separator. Two Ups from none go 3,
  // then 2. Return with nothing highlighted does nothing. Left, Right and A leave the popup open.
  for (const Case& c : std::vector<Case>{
           {{Qt::Key_Down, Qt::Key_Return}, 0, false},
           {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, 3, false},
           {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Space}, 0, false},
           {{Qt::Key_Up, Qt::Key_Up, Qt::Key_Enter}, 2, false},
           {{Qt::Key_Down, Qt::Key_Escape}, std::nullopt, false},
           {{Qt::Key_Return}, std::nullopt, true},
           {{Qt::Key_Left, Qt::Key_Right, Qt::Key_A}, std::nullopt, true},
       }) {
    chosen.clear();
    open();
    for (int k : c.keys) key(window, k);
    // Runs posted work, so the close and the callback that follow a key have happened before the
    // checks.
    t.loop.run_posted();
    std::string what = std::to_string(c.keys.size()) + " keys, first " + std::to_string(c.keys[0]);
    EXPECT_EQ(is_open(), c.stays_open) << what;
    ASSERT_EQ(chosen.size(), c.chosen ? 1u : 0u) << what;
    if (c.chosen) {
      EXPECT_EQ(chosen[0], *c.chosen) << what;
    }
    EXPECT_FALSE(open_when_chosen) << what;
    // Closes a menu left open by a case so that the next open() starts from a fresh menu.
    if (is_open()) menu->close();
    t.loop.run_posted();
  }
}

TEST_F(PopupMenus, AClickPicksAnItemAndAPressOutsideClosesWithoutChoosing) {
  open();
  // Item 2 is highlighted before the separator is clicked, yet that click must neither choose nor
  // close.
  mouse(window, QEvent::MouseMove, item(2));
  click(window, item(1));  // a separator
  t.loop.run_posted();
  EXPECT_TRUE(is_open());
  click(window, item(2));
  t.loop.run_posted();
  EXPECT_EQ(chosen, std::vector<size_t>{2});
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(open_when_chosen);

  open();
  // (-10, 5) lies left of the popup's own window.
  mouse(window, QEvent::MouseButtonPress, {-10, 5});
  t.loop.run_posted();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(chosen, std::vector<size_t>{2});
}

// Items in rows, their keys at the right edge; a separator is a thin line
// without text. The window is as wide as its widest item.
TEST_F(PopupMenus, ShowTextsAndKeysRightAligned) {
  open();
  const Node* open_row = menu->find(ElementId("menu-item", 0));
  const Node* save_row = menu->find(ElementId("menu-item", 2));
  ASSERT_TRUE(open_row && save_row);
  EXPECT_EQ(texts(*open_row), (std::vector<std::string>{"Open", "Ctrl+O"}));
  EXPECT_EQ(texts(*save_row), (std::vector<std::string>{"Save As…", "Ctrl+Shift+S"}));
  EXPECT_EQ(texts(*menu->find(ElementId("menu-item", 3))), std::vector<std::string>{"Quit"});
  const Node* key1 = text_node(*open_row, "Ctrl+O");
  const Node* key2 = text_node(*save_row, "Ctrl+Shift+S");
  EXPECT_NEAR(key1->bounds.right(), key2->bounds.right(), 0.5f);
  // Both keys end 12 px inside the row's right edge, so they line up whatever the length of their
  // labels.
  EXPECT_NEAR(key1->bounds.right(), open_row->bounds.right() - 12, 0.5f);
  // Keeps a gap of more than 16 px between the widest label and its key.
  EXPECT_GT(key2->bounds.left(), text_node(*save_row, "Save As…")->bounds.right() + 16);
  EXPECT_LE(key2->bounds.right(), menu->viewport().width);
  // Five texts: Open, Ctrl+O, Save As…, Ctrl+Shift+S and Quit.
  EXPECT_EQ(texts(*menu->root()).size(), 5u);  // none in the separator
  // Three rows plus a separator stay under four rows' height, so the separator is thinner than a
  // row.
  EXPECT_LT(menu->viewport().height, 4 * open_row->bounds.size.height);
  EXPECT_EQ(window->type(), Qt::Popup);
}

struct BarWindow : ::testing::Test {
  TestApp t;
  // Names of the actions the view handled, in the order they ran.
  std::vector<std::string> ran;
  Window* main = nullptr;
  QWindow* window = nullptr;
  float bar = 0;

  void SetUp() override {
    // Each item pairs a label with an action name. An empty pair is a separator. The bindings
    // below make "Ctrl+O" and "Ctrl+Shift+Z" appear beside their items.
    set_menus(t.app, {{"File", {{"Open", "open"}, {"", ""}, {"Quit", "quit"}}},
                      {"Edit", {{"Undo", "undo"}, {"Redo", "redo"}}},
                      {"Help", {{"About", "about"}}}});
    bind_key(t.app, "cmd-o", "open");
    bind_key(t.app, "cmd-shift-z", "redo");
    WindowOptions o;
    o.title = "main";
    o.size = {400, 200};
    o.menu_bar = true;
    main = open_window(t.app, o, [this](Window&, App&) {
      return std::make_shared<FnView>([this](Window&, App&) {
        // A solid 0x3366CC fill lets pixel checks tell the view apart from the bar.
        auto e = div().size_full().bg(Hsla::rgb(0x3366CC));
        for (const char* a : {"open", "quit", "undo", "redo", "about"})
          e.on_action(a, [this, a](Window&, App&) { ran.push_back(a); });
        return e;
      });
    });
    window = harness::shown_window("main");
    ASSERT_NE(window, nullptr);
    harness::grab(window);
    // The bar's height is the window's height minus the view's. For example, a 224 px window with
    // a 200 px viewport gives a bar of 24.
    bar = static_cast<float>(window->height()) - main->viewport().height;
  }
  // The open menu's window and its fw window, if one is open.
  std::pair<QWindow*, Window*> menu() {
    // Runs posted work first, so a menu opened or switched by the last event already exists.
    t.loop.run_posted();
    QWindow* shown = harness::shown_window();
    auto list = windows(t.app);
    // A menu counts as open only when the shown window differs from the main window and a second
    // fw window exists. The newest window in the list is taken as the menu.
    if (shown == window || list.size() < 2) return {nullptr, nullptr};
    harness::grab(shown);
    return {shown, list.back()};
  }
  std::vector<std::string> menu_texts() {
    auto [q, w] = menu();
    return w ? texts(*w->root()) : std::vector<std::string>{};
  }
};

TEST_F(BarWindow, IsAStripOfTitlesAboveTheView) {
  EXPECT_GE(bar, 16);
  EXPECT_LE(bar, 48);
  EXPECT_EQ(main->viewport().width, 400);
  EXPECT_EQ(main->viewport().height, 200);
  QImage shot = harness::grab(window);
  // bar+5 is inside the view. (390, 2) is in the bar to the right of every title, where the
  // palette's Window colour shows.
  EXPECT_EQ(shot.pixelColor(200, static_cast<int>(bar) + 5), QColor(0x33, 0x66, 0xCC));
  EXPECT_EQ(shot.pixelColor(390, 2), QGuiApplication::palette().color(QPalette::Window));
}

// A press on a title opens its menu right below the title; the keys beside
// items are their bindings; Left and Right move between menus (around the
// ends) and so does the pointer over another title; Escape closes.
TEST_F(BarWindow, TitlesOpenTheirMenusAndSwitch) {
  // x=12 falls within the File title, and bar/2 is the middle of the strip.
  mouse(window, QEvent::MouseButtonPress, {12, bar / 2});
  QWindow* shown = menu().first;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->type(), Qt::Popup);
  EXPECT_EQ(shown->transientParent(), window);
  // The popup's top-left corner sits at the bar's bottom-left corner, in global coordinates.
  EXPECT_EQ(shown->position(), window->mapToGlobal(QPoint(0, static_cast<int>(bar))));
  EXPECT_EQ(menu_texts(), (std::vector<std::string>{"Open", "Ctrl+O", "Quit"}));
  // The release of the opening press goes to the popup, converted from main-window to popup
  // coordinates. It must not choose anything.
  mouse(shown, QEvent::MouseButtonRelease, shown->mapFromGlobal(window->mapToGlobal(QPointF(12, bar / 2))));
  key(shown, Qt::Key_Right);
  EXPECT_EQ(menu_texts(), (std::vector<std::string>{"Undo", "Redo", "Ctrl+Shift+Z"}));
  // Switching replaces the menu, leaving just the main window and one popup.
  EXPECT_EQ(windows(t.app).size(), 2u) << "the first menu closed";
  // Each step asks menu() afresh, because a switch shows a new popup window.
  key(menu().first, Qt::Key_Right);
  EXPECT_EQ(menu_texts(), std::vector<std::string>{"About"});
  key(menu().first, Qt::Key_Right);
  EXPECT_EQ(menu_texts(), (std::vector<std::string>{"Open", "Ctrl+O", "Quit"}));
  key(menu().first, Qt::Key_Left);
  EXPECT_EQ(menu_texts(), std::vector<std::string>{"About"});

  // The pointer, held by the menu, over the first title.
  shown = menu().first;
  // The move goes to the popup, converted to its coordinates, yet lands over the File title, which
  // switches the open menu back to File.
  mouse(shown, QEvent::MouseMove, shown->mapFromGlobal(window->mapToGlobal(QPointF(12, bar / 2))));
  EXPECT_EQ(menu_texts(), (std::vector<std::string>{"Open", "Ctrl+O", "Quit"}));
  // Over the view, nothing changes.
  shown = menu().first;
  mouse(shown, QEvent::MouseMove, shown->mapFromGlobal(window->mapToGlobal(QPointF(300, bar + 100))));
  EXPECT_EQ(menu_texts(), (std::vector<std::string>{"Open", "Ctrl+O", "Quit"}));
  key(menu().first, Qt::Key_Escape);
  EXPECT_EQ(menu().first, nullptr);
  EXPECT_EQ(windows(t.app).size(), 1u);
  // Opening, switching and closing menus ran no action.
  EXPECT_TRUE(ran.empty());
}

TEST_F(BarWindow, AnItemRunsItsActionInTheWindow) {
  struct Case {
    float x;  // within the title
    std::vector<int> keys;
    std::vector<std::string> ran;
  };
  // Down Down skips the separator to reach Quit. Right then Up picks the last item of Edit, Redo.
  // Escape runs nothing.
  for (const Case& c : std::vector<Case>{{12, {Qt::Key_Down, Qt::Key_Return}, {"open"}},
                                         {12, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, {"quit"}},
                                         {12, {Qt::Key_Right, Qt::Key_Up, Qt::Key_Return}, {"redo"}},
                                         {12, {Qt::Key_Down, Qt::Key_Escape}, {}}}) {
    ran.clear();
    mouse(window, QEvent::MouseButtonPress, {c.x, bar / 2});
    for (int k : c.keys) key(menu().first, k);
    t.loop.run_posted();
    EXPECT_EQ(ran, c.ran) << c.keys.size() << " keys";
    // Choosing an item, or pressing Escape, leaves only the main window.
    EXPECT_EQ(windows(t.app).size(), 1u);
  }
}

// Pictures of the bar with a menu open under it, light and dark, to look at.
TEST_F(BarWindow, RendersInTheDesktopPalette) {
  // Output folder for the pictures, under the build directory given by PURLOW_BIN_DIR.
  std::string dir = std::string(PURLOW_BIN_DIR) + "/framework-png";
  std::filesystem::create_directories(dir);
  QPalette light = QGuiApplication::palette();
  QPalette dark = light;
  // Only these roles change. Every other role keeps its value from the light palette.
  for (auto [role, rgb] : std::vector<std::pair<QPalette::ColorRole, QRgb>>{{QPalette::Window, 0x2b2b2b},
                                                                         {QPalette::WindowText, 0xe6e6e6},
                                                                         {QPalette::Mid, 0x555555},
                                                                         {QPalette::Highlight, 0x3d6fb4},
                                                                         {QPalette::HighlightedText, 0xffffff}})
    dark.setColor(role, QColor(rgb));
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8a8a8a));
  for (auto [name, palette] : std::vector<std::pair<std::string, QPalette>>{{"light", light}, {"dark", dark}}) {
    QGuiApplication::setPalette(palette);
    // Lets the windows receive the palette change before their appearance is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(main->appearance(), name == "dark" ? Appearance::Dark : Appearance::Light) << name;
    mouse(window, QEvent::MouseButtonPress, {12, bar / 2});
    QWindow* shown = menu().first;
    ASSERT_NE(shown, nullptr);
    // Highlights the first item so the picture shows a highlighted row.
    key(shown, Qt::Key_Down);
    QImage menu_shot = harness::grab(shown);
    // Crops to the bar plus 10 px of the view below it.
    QImage bar_shot = harness::grab(window).copy(0, 0, window->width(), static_cast<int>(bar) + 10);
    EXPECT_EQ(menu_shot.pixelColor(menu_shot.width() - 5, menu_shot.height() - 3), palette.color(QPalette::Window)) << name;
    EXPECT_EQ(bar_shot.pixelColor(bar_shot.width() - 5, 2), palette.color(QPalette::Window)) << name;
    EXPECT_TRUE(harness::save_png(bar_shot, dir + "/menu-bar-" + name + ".png"));
    EXPECT_TRUE(harness::save_png(menu_shot, dir + "/menu-" + name + ".png"));
    // Closes the menu so the next palette starts with none open.
    key(shown, Qt::Key_Escape);
    t.loop.run_posted();
  }
  // Restores the light palette for the tests that run afterwards.
  QGuiApplication::setPalette(light);
}

}  // namespace
