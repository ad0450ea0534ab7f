// The desktop's side of the launch on this machine: the D-Bus notifier, the
// login-item migration, the desktop's light or dark, the tray icon and its
// popover, app icons, the update check's alert on the main window. Lives as
// long as the app runs.
#pragma once

#include <memory>
#include <optional>

#include "platform/desktop.h"
#include "platform/scheme_feed.h"
#include "shell/desktop_look.h"
#include "shell/icons.h"
#include "shell/launch.h"
#include "shell/notifier.h"
#include "shell/tray.h"
#include "shell/updater.h"

namespace shell {

// The update check's alert: on the main window, which opens for it.
void ask_on_main_window(fw::App& app, updater::Alert alert, updater::Answer answer);

class Session {
 public:
  Session(Clicks& clicks, Answers& answers) : clicks_(clicks), answers_(answers) {}
  // The steps of the launch, bound to this session.
  Desktop steps();
  tray::MenuBar* bar() const { return bar_.get(); }

 private:
  bool start(fw::App& app);
  Clicks& clicks_;
  Answers& answers_;
  std::unique_ptr<notify::DBusNotifier> notifier_;
  std::optional<desktop::ScopedNotifier> installed_;
  std::unique_ptr<desktop::SchemeFeed> scheme_;  // before its followers: they go first
  std::unique_ptr<DesktopLook> look_;
  std::unique_ptr<tray::MenuBar> bar_;
  std::unique_ptr<QFileSystemWatcher> entries_;
};

}  // namespace shell
