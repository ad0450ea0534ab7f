// Offering updates: one check of the release manifest, the user's answer on
// the main window, then download, verify, install and restart.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/update.h"

namespace updater {

// A native alert on the main window.
struct Alert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};
// Shows `alert` and calls `answer` with the index of the button pressed, or
// none when the alert went away unanswered (or no main window could be found).
using Answer = std::function<void(fw::App&, std::optional<size_t>)>;
using Ask = std::function<void(fw::App&, Alert, Answer)>;

// What an offer needs of the shell.
struct Setup {
  Ask ask;
  std::function<void(fw::App&)> quit;  // quits through the quit hook
  update::Config config;
  std::string install_dir;  // the installed copy this program belongs to
  pid_t pid = 0;            // the process the restart waits for
  bool installed = false;   // only the installed app replaces itself
  bool packaged = false;    // installed from the system's package: its package manager updates it
};

// The build's configuration, install folder and this process.
Setup standard(Ask ask, std::function<void(fw::App&)> quit);

// One check. Automatic checks (manual = false) run only in the installed app
// and stay silent unless there is an update. A packaged copy checks nothing;
// asked by hand, it says that its package manager updates it.
void offer(fw::App& app, bool manual, Setup setup);

}  // namespace updater
