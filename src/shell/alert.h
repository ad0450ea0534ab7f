// An alert on a window: its title, a message and a row of buttons in a
// small dialog that belongs to that window and blocks it while open. The
// first button has the keyboard; Tab moves it to the next (Shift-Tab back),
// space or Return presses it; Escape or closing the window answers none.
#pragma once

#include <optional>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/host.h"
#include "framework/window.h"
#include "shell/updater.h"

namespace alert {

class Alert final : public fw::View {
 public:
  Alert(fw::Window& window, fw::App& app, updater::Alert alert, updater::Answer answer);
  fw::Element render(fw::Window& window, fw::App& app) override;
  // The button that has the keyboard.
  size_t focused() const { return focused_; }

 private:
  bool key(const std::string& key, bool shift, fw::Window& window, fw::App& app);
  // Answers once, after the window was closed.
  void finish(fw::App& app, std::optional<size_t> pressed);
  fw::Window& window_;
  updater::Alert alert_;
  updater::Answer answer_;
  size_t focused_ = 0;
  bool answered_ = false;
  fw::Subscription closed_;
};

// The dialog's window: titled with the alert's title, 420 wide, its height
// for a message of a line or two; on `parent` when given.
fw::WindowOptions options(const updater::Alert& alert, fw::Window* parent);
// Opens the alert on `parent`; `answer` gets the button pressed, or none.
fw::Window* open(fw::App& app, fw::Window* parent, updater::Alert alert, updater::Answer answer);

}  // namespace alert
