// The application's commands on offscreen Qt: the menus and their order, the
// keys and their order, the menu bar on the main window, and what each
// command does to the app's windows.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <optional>
#include <set>

#include "build_settings.h"
#include "framework/actions.h"
#include "kit/ui.h"
#include "pages_fixture.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "shell/about.h"
#include "shell/menus.h"
#include "shell/session.h"

using namespace pages_test;

namespace {

struct Menus : Pages {
  Menus() {
    menus::menus(
        t.app, [this](fw::App&, updater::Alert alert, updater::Answer) { alerts.push_back(alert.title); },
        [this](fw::App&) { ++quits; });
  }
  ~Menus() override {
    for (fw::Window* w : fw::windows(t.app)) w->close();
    t.loop.run_posted();
  }
  // The app's window whose view is a V.
  template <class V>
  fw::Window* find() {
    for (fw::Window* w : fw::windows(t.app))
      if (w->view_as<V>()) return w;
    return nullptr;
  }
  fw::Window* about() {
    about::open(t.app);
    QApplication::processEvents();
    return find<about::About>();
  }
  void settle() {
    t.loop.run_posted();
    QApplication::processEvents();
  }
  std::vector<std::string> alerts;
  int quits = 0;
};

// The top-level widget titled `title`.
QWidget* widget(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == title && w->isVisible()) return w;
  return nullptr;
}

using Layout = std::vector<std::pair<std::string, std::vector<std::string>>>;

TEST_F(Menus, TheFiveMenusHoldTheirItemsInOrder) {
  Layout shown;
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
  for (const fw::Menu& m : t.app.global<fw::MenuBar>().menus)
    for (const fw::MenuItem& item : m.items)
      if (!item.text.empty()) actions.push_back(item.action);
  EXPECT_EQ(actions, (std::vector<std::string>{
                         "purlow::About", "purlow::OpenSettings", "purlow::CheckUpdates", "purlow::Hide",
                         "purlow::Quit", "purlow::CloseWindow", "text::Undo",
                         "text::Redo", "text::Cut", "text::Copy", "text::Paste", "text::SelectAll", "purlow::Minimize",
                         "purlow::Zoom", "purlow::BringAllToFront", "purlow::Help"}));
  const auto& handlers = fw::keymap(t.app).handlers;
  EXPECT_EQ(handlers.size(), 10u);
  // Other programs' windows are not the app's to hide or show on this desktop.
  for (const char* gone : {"purlow::HideOthers", "purlow::ShowAll"}) EXPECT_EQ(handlers.count(gone), 0u) << gone;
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
  QWidget* main = widget("Purlow");
  ASSERT_NE(main, nullptr);
  auto* bar = main->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  std::vector<std::string> titles;
  for (QAction* a : bar->actions()) titles.push_back(a->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"Purlow", "File", "Edit", "Window", "Help"}));
  auto items = [&](int i) {
    std::vector<std::string> out;
    for (QAction* a : bar->actions()[i]->menu()->actions()) out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
    return out;
  };
  EXPECT_EQ(items(0), (std::vector<std::string>{"About Purlow", "---", "Settings…\tCtrl+,", "Check for Updates…", "---",
                                                "Hide Purlow\tCtrl+H", "---", "Quit Purlow\tCtrl+Q"}));
  EXPECT_EQ(items(2), (std::vector<std::string>{"Undo\tCtrl+Z", "Redo\tCtrl+Shift+Z", "---", "Cut\tCtrl+X", "Copy\tCtrl+C",
                                                "Paste\tCtrl+V", "Select All\tCtrl+A"}));
  EXPECT_EQ(items(3), (std::vector<std::string>{"Minimize\tCtrl+M", "Zoom", "---", "Bring All to Front"}));
  // The bar comes on top of the view, which keeps its size.
  fw::Window* w = find<window::MainWindow>();
  // (The window is as wide as the test screen allows.)
  EXPECT_EQ(w->viewport().height, 680);
  EXPECT_EQ(w->viewport().width, main->width());
  EXPECT_EQ(main->height(), 680 + bar->height());
  // The About window has none.
  about();
  EXPECT_EQ(widget("About Purlow")->findChild<QMenuBar*>(), nullptr);
}

TEST_F(Menus, AMenuItemRunsItsActionInTheMainWindow) {
  window::open(t.app);
  QMenuBar* bar = widget("Purlow")->findChild<QMenuBar*>();
  bar->actions()[0]->menu()->actions()[2]->trigger();  // Settings…
  EXPECT_EQ(window::main_window(t.app)->room, window::Room::Settings);
}

TEST_F(Menus, CmdWWithTheAboutWindowInFrontClosesTheAboutWindow) {
  window::open(t.app);
  fw::Window* w = about();
  ASSERT_TRUE(w->is_active());
  EXPECT_TRUE(w->key_down("cmd-w"));
  settle();
  EXPECT_EQ(find<about::About>(), nullptr);
  EXPECT_NE(find<window::MainWindow>(), nullptr);
}

TEST_F(Menus, ClosingTheAboutWindowWithNoMainWindowKeepsTheDockIconHidden) {
  fw::Subscription hook = fw::on_window_closed(t.app, window::window_closed);
  size_t before = desktop::dock_calls().size();
  about()->key_down("cmd-w");
  settle();
  std::vector<bool> calls(desktop::dock_calls().begin() + static_cast<std::ptrdiff_t>(before), desktop::dock_calls().end());
  EXPECT_EQ(calls, (std::vector<bool>{false}));
}

TEST_F(Menus, CmdZOutsideAnyTextFieldDoesNothing) {
  fw::Window* w = about();
  EXPECT_FALSE(w->key_down("cmd-z"));
  EXPECT_FALSE(w->key_down("cmd-shift-z"));
  settle();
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
  EXPECT_TRUE(w->key_down("cmd-,"));
  window::MainWindow* main = window::main_window(t.app);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->room, window::Room::Settings);
  EXPECT_TRUE(desktop::dock_calls().back());
}

TEST_F(Menus, WindowCommandsActOnlyOnTheAppsActiveWindow) {
  window::open(t.app);
  fw::Window* w = about();
  QWidget* main = widget("Purlow");
  QWidget* box = widget("About Purlow");
  // Minimize and Zoom go to the About window, which has neither.
  EXPECT_TRUE(w->key_down("cmd-m"));
  EXPECT_TRUE(w->dispatch_action("purlow::Zoom"));
  EXPECT_FALSE(box->isMinimized());
  EXPECT_FALSE(main->isMinimized());
  EXPECT_FALSE(main->isMaximized());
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
  QApplication::processEvents();
  fw::Window* w = find<window::MainWindow>();
  ASSERT_TRUE(w->is_active());
  QWidget* main = widget("Purlow");
  w->dispatch_action("purlow::Zoom");
  EXPECT_TRUE(main->isMaximized());
  w->dispatch_action("purlow::Zoom");
  EXPECT_FALSE(main->isMaximized());
  EXPECT_TRUE(w->key_down("cmd-m"));
  EXPECT_TRUE(main->isMinimized());
}

TEST_F(Menus, HideMinimisesTheAppsWindowsAndBringAllToFrontShowsThem) {
  window::open(t.app);
  about();
  QWidget* main = widget("Purlow");
  QWidget* box = widget("About Purlow");
  fw::Window* w = find<about::About>();
  EXPECT_TRUE(w->key_down("cmd-h"));
  EXPECT_TRUE(main->isMinimized());
  w->dispatch_action("purlow::BringAllToFront");
  QApplication::processEvents();
  EXPECT_FALSE(main->isMinimized());
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(box->isVisible());
}

TEST_F(Menus, QuitGoesThroughTheQuitHook) {
  fw::Window* w = about();
  EXPECT_TRUE(w->key_down("cmd-q"));
  EXPECT_EQ(quits, 1);
}

TEST_F(Menus, HelpOpensTheHelpPageInTheBrowserAsAnArgument) {
  platform::RecordingRunner runner([](const platform::ProcessRequest&) {
    platform::ProcessOutput done;
    done.status = 0;
    return fw::Result<platform::ProcessOutput>(done);
  });
  platform::ScopedRunner scoped(runner);
  fw::Window* w = about();
  EXPECT_TRUE(w->dispatch_action("purlow::Help"));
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
  shell::ask_on_main_window(t.app, {"Purlow 2.0.10 is available", "You have 2.0.5.", {"Install", "Later"}},
                            [&](fw::App&, std::optional<size_t> pressed) { answers.push_back(pressed); });
  settle();
  ASSERT_TRUE(answers.empty()) << "the alert went away unshown";
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->parentWidget(), widget("Purlow"));
  EXPECT_EQ(box->windowTitle(), "Purlow 2.0.10 is available");
  EXPECT_EQ(box->text(), "You have 2.0.5.");
  std::vector<QString> labels;
  QAbstractButton* later = nullptr;
  for (QAbstractButton* b : box->buttons()) {
    labels.push_back(b->text());
    if (b->text() == "Later") later = b;
  }
  EXPECT_EQ(std::set<QString>(labels.begin(), labels.end()), (std::set<QString>{"Install", "Later"}));
  ASSERT_NE(later, nullptr);
  later->click();
  settle();
  EXPECT_EQ(answers, (std::vector<std::optional<size_t>>{size_t{1}}));
}

}  // namespace
