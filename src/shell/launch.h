// The launch sequence: every application-wide value and every loop, in a
// fixed order, with the desktop's own steps (fonts, tray, menus, icons, the
// update check, the main window) supplied by the caller so that tests can
// record them. Also the two loops that carry outside callbacks onto the main
// thread: tray clicks and notification answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/channel.h"
#include "firewall/filter.h"
#include "usage/store_log.h"

namespace shell {

// One click on the tray icon.
struct Click {};
using Clicks = fw::Channel<Click>;
// A notification's answer: (action identifier, app name).
using Answer = std::pair<std::string, std::string>;
using Answers = fw::Channel<Answer>;

// The identifier of a click on the notification itself.
inline constexpr const char* DEFAULT_ACTION = "com.apple.UNNotificationDefaultActionIdentifier";

// The desktop's steps of the launch, in the order they run.
// What the tray icon shows of the firewall: the questions waiting, and that
// nothing is blocked since the filter service stopped.
struct Mark {
  size_t questions = 0;
  bool stopped = false;
  bool operator==(const Mark&) const = default;
};
Mark mark_of(const filter::Filter& f);

struct Desktop {
  std::function<void(fw::App&)> fonts;
  // The notifier, the login-item migration and the tray icon; returns whether
  // there is a tray icon to open the app from.
  std::function<bool(fw::App&)> start;
  // Actions, key bindings and menus.
  std::function<void(fw::App&)> menus;
  // Warms the app-icon cache with these names, in order.
  std::function<void(fw::App&, std::vector<std::string>)> preload_icons;
  // The tray icon's mark: the pending-question count, or that blocking stopped.
  std::function<void(fw::App&, Mark)> badge;
  // One automatic update check.
  std::function<void(fw::App&)> offer_update;
  std::function<void(fw::App&)> window_closed;
  // A tray click: opens or closes the popover.
  std::function<void(fw::App&)> toggle_popover;
  std::function<void(fw::App&)> open_window;
  std::function<void(fw::App&, std::string)> open_app;
};

// What lives as long as the app runs.
struct Running {
  std::optional<store::Boot> boot;  // none when the kernel's boot cannot be read
  bool first_run = false;
  bool tray = false;
  std::vector<fw::Subscription> subscriptions;
};

// Runs the launch once, on the main thread; the receivers of both channels
// are drained on the app's foreground loop from then on.
Running launch(fw::App& app, const Desktop& desktop, Clicks& clicks, Answers& answers);

// How the app quits: the event loop ends, then the quit hook saves. Tests
// install their own.
struct Quit {
  std::function<void(fw::App&)> fn;
};
void quit(fw::App& app);

// The quit hook: the usage months, "monitor.json" and, only when every month
// was written and the boot time is known, "mark.json".
void quit_hook(fw::App& app, const Running& running);

// One notification answer: the default action opens the app's page, any
// other goes to the firewall's rules.
void dispatch(fw::App& app, const Desktop& desktop, Answer answer);

}  // namespace shell
