// The application's commands: the "purlow::" actions and their handlers, the
// global key bindings (the text field's editing actions among them) and the
// menu bar that the main window carries.
#pragma once

#include <functional>

#include "framework/app.h"
#include "framework/window.h"
#include "shell/updater.h"

namespace menus {

// Registers the handlers, binds the keys and sets the menus; once, at launch.
// `ask` shows the update check's alerts, `quit` quits through the quit hook.
void menus(fw::App& app, updater::Ask ask, std::function<void(fw::App&)> quit);

// Runs `op` on the active window when it is one of the app's; otherwise
// (no window active, or another program's) nothing happens.
void in_window(fw::App& app, const std::function<void(fw::Window&)>& op);

}  // namespace menus
