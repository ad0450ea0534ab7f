/*
 * Builds the desktop half of the launch: steps() hands back a Desktop whose callbacks capture this
 * Session, and its start step creates, in order, the colour-scheme feed, the desktop look that
 * follows it, the D-Bus notifier and its installation, the login and icon setup, and last the tray
 * menu bar. Update alerts go to the main window through ask_on_main_window, which opens that
 * window first. The session owns the feed, look, notifier and bar, so the returned callbacks must
 * not outlive it.
 */
#include "shell/session.h"

#include <cstdio>

#include "kit/theme.h"
#include "pages/window/window.h"
#include "platform/desktop_theme.h"
#include "platform/login.h"
#include "platform/session_bus.h"
#include "shell/alert.h"
#include "shell/icons.h"
#include "shell/menus.h"
#include "shell/popover.h"
#include "shell/updater.h"

namespace shell {

namespace {

// The main window, if one is open.
fw::Window* main_window(fw::App& app) {
  // Returns the first open window whose view is a MainWindow, or nullptr when none is.
  for (fw::Window* w : fw::windows(app))
    if (w->view_as<window::MainWindow>()) return w;
  return nullptr;
}

}  // namespace

void ask_on_main_window(fw::App& app, updater::Alert alert, updater::Answer answer) {
  window::open(app);
  fw::Window* parent = main_window(app);
  // If opening produced no main window, the answer still runs with no choice, so the caller's
  // callback is never left waiting.
  if (!parent) return answer(app, std::nullopt);
  alert::open(app, parent, std::move(alert), std::move(answer));
}

bool Session::start(fw::App& app) {
  // The feed is made first because the look and the menu bar both read it by reference; being
  // declared before them, it is also destroyed after them.
  scheme_ = std::make_unique<desktop::SchemeFeed>(desktop::portal_helper(), desktop::session_address());
  // Before any window opens: on KDE its colours are known at once.
  look_ = std::make_unique<DesktopLook>(desktop::session_bus(), desktop::kde_colours, *scheme_);
  notifier_ = std::make_unique<notify::DBusNotifier>(desktop::session_bus(), answers_.sender());
  // The notifier must already exist, since installed_ is built from a reference to it.
  installed_.emplace(*notifier_);
  desktop::migrate_login();
  icons::install();
  entries_ = icons::watch_entries(app);
  icons::identify_windows();
  tray::Commands commands{[weak = app.weak()] { weak.with([](fw::App& a) { window::open(a); }); },
                          [weak = app.weak()] { weak.with([](fw::App& a) { quit(a); }); }};
  bar_ = tray::MenuBar::create(app, clicks_.sender(), std::move(commands), desktop::session_bus(), *scheme_);
  // False only when neither the D-Bus item, a pending watcher answer nor a docked XEmbed icon can
  // show the icon; the message is printed then.
  if (bar_->shown()) return true;
  tray::say_no_tray();
  return false;
}

Desktop Session::steps() {
  Desktop d;
  d.fonts = [](fw::App& app) {
    if (auto ok = theme::load_fonts(app); !ok) std::fprintf(stderr, "Purlow: %s\n", ok.error().message.c_str());
  };
  d.start = [this](fw::App& app) { return start(app); };
  d.menus = [](fw::App& app) { menus::menus(app, ask_on_main_window, quit); };
  d.preload_icons = icons::preload;
  // Until start has made the bar, bar_ is null and the mark is dropped.
  d.badge = [this](fw::App&, Mark mark) {
    if (bar_) bar_->badge(mark);
  };
  d.offer_update = [](fw::App& app) { updater::offer(app, false, updater::standard(ask_on_main_window, quit)); };
  d.window_closed = window::window_closed;
  d.toggle_popover = [this](fw::App& app) {
    // Where no place for the popover can be known and the compositor does
    // not place it either, the click opens the main window.
    if (bar_ && !popover::toggle(app, [this] { return bar_->anchor(); })) window::open(app);
  };
  d.open_window = window::open;
  d.open_app = window::open_app;
  return d;
}

}  // namespace shell
