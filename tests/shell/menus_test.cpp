// The application's commands on offscreen Qt: the menus and their order, the
// keys and their order, the menu bar on the main window, and what each
// command does to the app's windows.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <optional>
#include <set>

#include "build_settings.h"
#include "framework/actions.h"
#include "kit/ui.h"
#include "pages_fixture.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "shell/about.h"
#include "shell/alert.h"
#include "shell/menus.h"
#include "shell/session.h"

using namespace pages_test;

namespace {

// The fixture installs the menus with callbacks that record each alert's title and count quits, so
// tests can check them without real dialogs or exits.
struct Menus : Pages {
  Menus() {
    menus::menus(
        t.app, [this](fw::App&, updater::Alert alert, updater::Answer) { alerts.push_back(alert.title); },
        [this](fw::App&) { ++quits; });
  }
  ~Menus() override {
    // Every window is closed and posted work is run, so that no window or close handler carries
    // into the next test.
    for (fw::Window* w : fw::windows(t.app)) w->close();
    t.loop.run_posted();
  }
  // The app's window whose view is a V.
  template <class V>
  fw::Window* find() {
    // Returns the first of the app's windows whose view is a V, or null when there is none.
    for (fw::Window* w : fw::windows(t.app))
      if (w->view_as<V>()) return w;
    return nullptr;
  }
  fw::Window* about() {
    about::open(t.app);
    QCoreApplication::processEvents();
    return find<about::About>();
  }
  void settle() {
    // Posted framework tasks run before Qt's queue is processed; tests call this after each key so
    // that menus switch and windows close.
    t.loop.run_posted();
    QCoreApplication::processEvents();
  }
  std::vector<std::string> alerts;
  int quits = 0;
};

// The window on screen titled `title`.
QWindow* shown(const std::string& title) { return fw::harness::shown_window(title); }

void press(QWindow* w, QPointF at) {
  fw::harness::grab(w);  // laid out, so the press finds what is under it
  // A press, then a release: the buttons state is LeftButton while pressed and none after the
  // release, as a real click reports.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
}
void key(QWindow* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyPress, k, mods);
  QCoreApplication::sendEvent(w, &e);
}

// The texts of a node and its descendants, in order, joined by tabs.
std::string texts(const fw::Node& n) {
  // Depth first: a text node's own content, then each child's non-empty texts, tab-separated. An
  // item with a label and a key gives "Settings…\tCtrl+,", and empty branches add no stray tabs.
  std::string out = n.kind == fw::Kind::Text ? n.content : "";
  for (auto& c : n.children) {
    std::string inner = texts(c.node());
    if (!inner.empty()) out += (out.empty() ? "" : "\t") + inner;
  }
  return out;
}

// The items of a pop-up menu: each text with its key after a tab, "---" for
// a separator.
std::vector<std::string> menu_items(const fw::Window& menu) {
  std::vector<std::string> out;
  // Items are looked up by id menu-item 0, 1, 2 and so on; the first index that finds nothing ends
  // the list, so the ids must run without gaps.
  for (int64_t i = 0; const fw::Node* item = menu.find(fw::ElementId("menu-item", i)); ++i) {
    std::string text = texts(*item);
    // An item with no text is a separator.
    out.push_back(text.empty() ? "---" : text);
  }
  return out;
}

using Layout = std::vector<std::pair<std::string, std::vector<std::string>>>;

TEST_F(Menus, TheFiveMenusHoldTheirItemsInOrder) {
  Layout shown;
  // Read from the MenuBar global rather than from a rendered bar, so this checks the model itself.
  for (const fw::Menu& m : t.app.global<fw::MenuBar>().menus) {
    shown.push_back({m.title, {}});
    for (const fw::MenuItem& item : m.items) shown.back().second.push_back(item.text.empty() ? "---" : item.text);
  }
  Layout expected = {
      {"Purlow",
       {"About Purlow", "---", "Settings…", "Check for Updates…", "---", "Hide Purlow", "---", "Quit Purlow"}},
      {"File", {"Close Window"}},
      {"Edit", {"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"}},
      {"Window", {"Minimize", "Zoom", "---", "Bring All to Front"}},
      {"Help", {"Purlow Help"}},
  };
  EXPECT_EQ(shown, expected);
}

TEST_F(Menus, EveryItemRunsItsOwnActionWithAHandlerOrTheTextFields) {
  std::vector<std::string> actions;
  // Only items with text carry actions; separators are skipped.
  for (const fw::Menu& m : t.app.global<fw::MenuBar>().menus)
    for (const fw::MenuItem& item : m.items)
      if (!item.text.empty()) actions.push_back(item.action);
  EXPECT_EQ(actions, (std::vector<std::string>{
                         "purlow::About", "purlow::OpenSettings", "purlow::CheckUpdates", "purlow::Hide",
                         "purlow::Quit", "purlow::CloseWindow", "text::Undo",
                         "text::Redo", "text::Cut", "text::Copy", "text::Paste", "text::SelectAll", "purlow::Minimize",
                         "purlow::Zoom", "purlow::BringAllToFront", "purlow::Help"}));
  const auto& handlers = fw::keymap(t.app).handlers;
  // The app's own actions in the list above number exactly ten; the text:: ones have no handler
  // here and are left to the focused text field.
  EXPECT_EQ(handlers.size(), 10u);
  // Other programs' windows are not the app's to hide or show on this desktop.
  for (const char* gone : {"purlow::HideOthers", "purlow::ShowAll"}) EXPECT_EQ(handlers.count(gone), 0u) << gone;
  // rfind(prefix, 0) == 0 tests for the prefix: each purlow:: action needs one handler, every
  // other action none.
  for (const auto& a : actions) EXPECT_EQ(handlers.count(a), a.rfind("purlow::", 0) == 0 ? 1u : 0u) << a;
}

TEST_F(Menus, ElevenGlobalKeysAreBoundInOrder) {
  std::vector<std::pair<std::string, std::string>> expected = {
      {"cmd-,", "purlow::OpenSettings"}, {"cmd-h", "purlow::Hide"},
      {"cmd-q", "purlow::Quit"},         {"cmd-w", "purlow::CloseWindow"},  {"cmd-m", "purlow::Minimize"},
      {"cmd-z", "text::Undo"},           {"cmd-shift-z", "text::Redo"},     {"cmd-x", "text::Cut"},
      {"cmd-c", "text::Copy"},           {"cmd-v", "text::Paste"},          {"cmd-a", "text::SelectAll"},
  };
  const auto& bindings = fw::keymap(t.app).bindings;
  // Bindings are compared index by index, so both the count of eleven and the order must match.
  ASSERT_EQ(bindings.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bindings[i].keystroke, *fw::Keystroke::parse(expected[i].first)) << i;
    EXPECT_EQ(bindings[i].action, expected[i].second) << i;
    EXPECT_EQ(bindings[i].context, "") << i;
  }
  // cmd is Ctrl on this desktop.
  EXPECT_TRUE(bindings[0].keystroke.mods.cmd);
  EXPECT_FALSE(bindings[0].keystroke.mods.control);
}

TEST_F(Menus, TheMainWindowCarriesTheMenuBarWithTheKeysBesideTheItems) {
  window::open(t.app);
  QWindow* main = shown("Purlow");
  ASSERT_NE(main, nullptr);
  // The bar comes on top of the view, which keeps its size.
  fw::Window* w = find<window::MainWindow>();
  // (The window is as wide as the test screen allows.)
  EXPECT_EQ(w->viewport().height, 680);
  EXPECT_EQ(w->viewport().width, main->width());
  // The bar's height is whatever the window has beyond the view's 680, so it must be positive.
  int bar = main->height() - 680;
  ASSERT_GT(bar, 0);
  // A press on the first title opens its menu; Right the one beside it.
  size_t before = fw::windows(t.app).size();
  // x 10 at half the bar's height falls on the first menu title; one more window appearing is the
  // open menu.
  press(main, {10, bar / 2.0});
  ASSERT_EQ(fw::windows(t.app).size(), before + 1) << "no menu opened";
  std::vector<std::vector<std::string>> menus;
  // Four menus are read in turn, each open menu being the last of the app's windows and the
  // untitled one on screen; Right moves to the next. The second is read but not compared.
  for (int i = 0; i < 4; ++i) {
    fw::harness::grab(shown(""));
    menus.push_back(menu_items(*fw::windows(t.app).back()));
    key(shown(""), Qt::Key_Right);
    settle();
  }
  EXPECT_EQ(menus[0], (std::vector<std::string>{"About Purlow", "---", "Settings…\tCtrl+,", "Check for Updates…", "---",
                                                "Hide Purlow\tCtrl+H", "---", "Quit Purlow\tCtrl+Q"}));
  EXPECT_EQ(menus[2], (std::vector<std::string>{"Undo\tCtrl+Z", "Redo\tCtrl+Shift+Z", "---", "Cut\tCtrl+X",
                                                "Copy\tCtrl+C", "Paste\tCtrl+V", "Select All\tCtrl+A"}));
  EXPECT_EQ(menus[3], (std::vector<std::string>{"Minimize\tCtrl+M", "Zoom", "---", "Bring All to Front"}));
  // Escape closes the open menu before the About window is checked.
  key(shown(""), Qt::Key_Escape);
  settle();
  // The About window has none.
  about();
  QWindow* box = shown("About Purlow");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->height(), 410);
}

TEST_F(Menus, AMenuItemRunsItsActionInTheMainWindow) {
  window::open(t.app);
  QWindow* main = shown("Purlow");
  ASSERT_NE(main, nullptr);
  // The same point as in the test above: the first menu's title.
  press(main, {10, (main->height() - 680) / 2.0});
  fw::harness::grab(shown(""));
  // About, (a separator), Settings…
  for (int k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}) key(shown(""), k);
  settle();
  // The chosen item ran in the main window, which now shows Settings.
  EXPECT_EQ(window::main_window(t.app)->room, window::Room::Settings);
}

TEST_F(Menus, CmdWWithTheAboutWindowInFrontClosesTheAboutWindow) {
  window::open(t.app);
  fw::Window* w = about();
  // About must be the active window for cmd-w to go to it; the main window stays open.
  ASSERT_TRUE(w->is_active());
  EXPECT_TRUE(w->key_down("cmd-w"));
  settle();
  EXPECT_EQ(find<about::About>(), nullptr);
  EXPECT_NE(find<window::MainWindow>(), nullptr);
}

TEST_F(Menus, ClosingTheAboutWindowWithNoMainWindowKeepsTheDockIconHidden) {
  // The hook routes each window close through window::window_closed, whose dock calls are then
  // compared.
  fw::Subscription hook = fw::on_window_closed(t.app, window::window_closed);
  size_t before = desktop::dock_calls().size();
  about()->key_down("cmd-w");
  settle();
  // Only the calls made after `before` count: exactly one, false, so the icon stays hidden.
  std::vector<bool> calls(desktop::dock_calls().begin() + static_cast<std::ptrdiff_t>(before), desktop::dock_calls().end());
  EXPECT_EQ(calls, (std::vector<bool>{false}));
}

TEST_F(Menus, CmdZOutsideAnyTextFieldDoesNothing) {
  fw::Window* w = about();
  // key_down returns false when nothing handles the key; outside a text field undo and redo have
  // no handler.
  EXPECT_FALSE(w->key_down("cmd-z"));
  EXPECT_FALSE(w->key_down("cmd-shift-z"));
  settle();
  // Still one window, the About window: nothing was opened or closed.
  EXPECT_EQ(fw::windows(t.app).size(), 1u);
}

TEST_F(Menus, EditingKeysReachTheFocusedTextField) {
  auto view = std::make_shared<field::FieldView>("Search", 40);
  TestWindow w(t.app, {300, 60}, [view](fw::Window& win, fw::App& app) {
    return fw::div().size_full().child(ui::field(view, win, app, theme::Theme::of(win)).id("box"));
  });
  w.click("box");
  w.frame();  // installs the field's text input
  for (char c : std::string("mail")) w->text_input(std::string(1, c));
  ASSERT_EQ(view->model.content(), "mail");
  // cmd-a selects all and cmd-x cuts it, leaving the field empty. cmd-z restores "mail" and
  // cmd-shift-z cuts it again. The cut text is then pasted twice, giving "mailmail".
  EXPECT_TRUE(w->key_down("cmd-a"));
  EXPECT_TRUE(w->key_down("cmd-x"));
  EXPECT_EQ(view->model.content(), "");
  EXPECT_TRUE(w->key_down("cmd-z"));
  EXPECT_EQ(view->model.content(), "mail");
  EXPECT_TRUE(w->key_down("cmd-shift-z"));
  EXPECT_EQ(view->model.content(), "");
  EXPECT_TRUE(w->key_down("cmd-v"));
  EXPECT_TRUE(w->key_down("cmd-v"));
  EXPECT_EQ(view->model.content(), "mailmail");
}

TEST_F(Menus, SettingsWithNoMainWindowOpensOneOnSettingsAndShowsTheDockIcon) {
  fw::Window* w = about();
  ASSERT_EQ(find<window::MainWindow>(), nullptr);
  // cmd-, from the About window with no main window opens one straight on Settings, and the last
  // dock call, true, shows the icon.
  EXPECT_TRUE(w->key_down("cmd-,"));
  window::MainWindow* main = window::main_window(t.app);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->room, window::Room::Settings);
  EXPECT_TRUE(desktop::dock_calls().back());
}

TEST_F(Menus, WindowCommandsActOnlyOnTheAppsActiveWindow) {
  window::open(t.app);
  fw::Window* w = about();
  QWindow* main = shown("Purlow");
  QWindow* box = shown("About Purlow");
  // Minimize and Zoom go to the About window, which has neither.
  EXPECT_TRUE(w->key_down("cmd-m"));
  EXPECT_TRUE(w->dispatch_action("purlow::Zoom"));
  // Both returned true, yet neither window changed: the About box ignores them and the main
  // window, not active, is untouched.
  EXPECT_FALSE((box->windowStates() & Qt::WindowMinimized));
  EXPECT_FALSE((main->windowStates() & Qt::WindowMinimized));
  EXPECT_FALSE((main->windowStates() & Qt::WindowMaximized));
  // With no window of the app active nothing runs.
  w->set_active(false);
  int ran = 0;
  menus::in_window(t.app, [&](fw::Window&) { ++ran; });
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(w->key_down("cmd-w"));
  settle();
  EXPECT_NE(find<about::About>(), nullptr);
}

TEST_F(Menus, ZoomTogglesTheMainWindowMaximised) {
  window::open(t.app);
  QCoreApplication::processEvents();
  fw::Window* w = find<window::MainWindow>();
  ASSERT_TRUE(w->is_active());
  QWindow* main = shown("Purlow");
  // Zoom maximises, a second Zoom restores, and cmd-m then minimises the same active window.
  w->dispatch_action("purlow::Zoom");
  EXPECT_TRUE((main->windowStates() & Qt::WindowMaximized));
  w->dispatch_action("purlow::Zoom");
  EXPECT_FALSE((main->windowStates() & Qt::WindowMaximized));
  EXPECT_TRUE(w->key_down("cmd-m"));
  EXPECT_TRUE((main->windowStates() & Qt::WindowMinimized));
}

TEST_F(Menus, HideMinimisesTheAppsWindowsAndBringAllToFrontShowsThem) {
  window::open(t.app);
  about();
  QWindow* main = shown("Purlow");
  QWindow* box = shown("About Purlow");
  fw::Window* w = find<about::About>();
  // cmd-h from the About window minimises the main window too. BringAllToFront undoes it, and
  // processEvents lets the state and visibility reach Qt.
  EXPECT_TRUE(w->key_down("cmd-h"));
  EXPECT_TRUE((main->windowStates() & Qt::WindowMinimized));
  w->dispatch_action("purlow::BringAllToFront");
  QCoreApplication::processEvents();
  EXPECT_FALSE((main->windowStates() & Qt::WindowMinimized));
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(box->isVisible());
}

TEST_F(Menus, QuitGoesThroughTheQuitHook) {
  fw::Window* w = about();
  // cmd-q reaches the fixture's quit callback, counted once.
  EXPECT_TRUE(w->key_down("cmd-q"));
  EXPECT_EQ(quits, 1);
}

TEST_F(Menus, HelpOpensTheHelpPageInTheBrowserAsAnArgument) {
  // The runner answers every program with status 0, so no browser starts and the call is only
  // recorded.
  platform::RecordingRunner runner([](const platform::ProcessRequest&) {
    platform::ProcessOutput done;
    done.status = 0;
    return fw::Result<platform::ProcessOutput>(done);
  });
  platform::ScopedRunner scoped(runner);
  fw::Window* w = about();
  EXPECT_TRUE(w->dispatch_action("purlow::Help"));
  // The program is started in the background, so the test waits for that work before reading the
  // recorded calls.
  t.bg.wait_idle();
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/bin/xdg-open", build::HELP_URL}));
  std::string url = build::HELP_URL;
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_EQ(url.substr(url.find('/', 8)), "/purlow/");
}

TEST_F(Menus, CheckForUpdatesAlwaysChecksAndReports) {
  // This copy is not the installed app: an automatic check would not run.
  fw::Window* w = about();
  // The check runs in the background and reports through a posted task, hence wait_idle and then
  // run_posted; exactly one alert is recorded.
  EXPECT_TRUE(w->dispatch_action("purlow::CheckUpdates"));
  t.bg.wait_idle();
  t.loop.run_posted();
  EXPECT_EQ(alerts.size(), 1u);
}

// The update check's own alert, as the app shows it: the main window opens
// for it and holds it; the button pressed comes back by its index.
TEST_F(Menus, TheUpdateAlertOpensOnTheMainWindowAndAnswersWithTheButtonPressed) {
  about();
  std::vector<std::optional<size_t>> answers;
  // Only the About window is open here, so the call itself must open the main window, which
  // becomes the alert's window-modal transient parent.
  shell::ask_on_main_window(t.app, {"Purlow 2.0.10 is available", "You have 2.0.5.", {"Install", "Later"}},
                            [&](fw::App&, std::optional<size_t> pressed) { answers.push_back(pressed); });
  // settle runs the posted opening; an answer already present would mean the alert closed without
  // being shown.
  settle();
  ASSERT_TRUE(answers.empty()) << "the alert went away unshown";
  QWindow* box = shown("Purlow 2.0.10 is available");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->transientParent(), shown("Purlow"));
  EXPECT_EQ(box->modality(), Qt::WindowModal);
  fw::Window* alert = find<alert::Alert>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(texts(*alert->find("title")), "Purlow 2.0.10 is available");
  EXPECT_EQ(texts(*alert->find("message")), "You have 2.0.5.");
  EXPECT_EQ(texts(*alert->find("buttons")), "Install\tLater");
  // Tab moves focus from the first button to the second and Space presses it, so the one answer is
  // index 1, the second button.
  key(box, Qt::Key_Tab);
  key(box, Qt::Key_Space);
  settle();
  EXPECT_EQ(find<alert::Alert>(), nullptr);
  EXPECT_EQ(answers, (std::vector<std::optional<size_t>>{size_t{1}}));
}

}  // namespace
