/*
 * Shows an alert's title, message and buttons, and gives exactly one answer to its callback. A
 * click, space or Return, and Escape each close the window and then call finish. Closing the
 * window from its title bar or by its owner reaches finish through the window-closed hook.
 * answered_ lets only the first call through, and it drops that hook, so the callback never hears
 * twice.
 */
#include "shell/alert.h"

#include "kit/theme.h"
#include "kit/ui.h"

namespace alert {

Alert::Alert(fw::Window& window, fw::App& app, updater::Alert alert, updater::Answer answer)
    : window_(window), alert_(std::move(alert)), answer_(std::move(answer)) {
  // Closed from its title bar (or by its owner): unanswered.
  closed_ = fw::on_window_closed(app, [this](fw::App& a) {
    // The hook fires for any window that closes, so it answers none only once this alert's own
    // window is no longer open.
    if (!fw::is_open(a, &window_)) finish(a, std::nullopt);
  });
}

bool Alert::key(const std::string& key, bool shift, fw::Window& window, fw::App& app) {
  size_t count = alert_.buttons.size();
  if (key == "tab" && count > 0) {
    // Adding count - 1 and taking the remainder steps back without going below zero: with 3
    // buttons, Shift-Tab from 0 gives (0 + 2) % 3 = 2, and Tab from 2 gives 0.
    focused_ = (focused_ + (shift ? count - 1 : 1)) % count;
    window.refresh();
    return true;
  }
  if ((key == "space" || key == "enter") && count > 0) {
    // The window closes before the answer; if the close hook fires too, answered_ makes its call
    // do nothing.
    window.close();
    finish(app, focused_);
    return true;
  }
  if (key == "escape") {
    window.close();
    finish(app, std::nullopt);
    return true;
  }
  return false;
}

void Alert::finish(fw::App& app, std::optional<size_t> pressed) {
  if (answered_) return;
  answered_ = true;
  // Dropping the subscription stops the close hook from calling back after the answer.
  closed_ = {};
  answer_(app, pressed);
}

fw::Element Alert::render(fw::Window& window, fw::App&) {
  theme::Theme t = theme::Theme::of(window);
  auto buttons = fw::div().id("buttons").flex().justify_end().gap(8).mt(18);
  for (size_t i = 0; i < alert_.buttons.size(); ++i) {
    bool first = i == 0, focused = i == focused_;
    auto button = ui::ghost_btn({"button", static_cast<int64_t>(i)}, t).min_w(84).px(14).text_size(13);
    // The first button is drawn filled, and the focused one gets an accent ring, so the first
    // button can show both.
    if (first) button.bg(t.ink).text_color(t.bg).border_color(t.ink).weight(600);
    // The keyboard's button: a ring in the accent colour.
    if (focused) button.border(2).border_color(t.accent);
    button.on_click([this, i](const fw::MouseEvent&, fw::Window& w, fw::App& a) {
      w.close();
      finish(a, i);
    });
    buttons.child(std::move(button).child(alert_.buttons[i]));
  }
  auto text = fw::div()
                  .id("text")
                  .flex_col()
                  .flex_1()
                  .min_w(0)
                  .child(fw::div().id("title").text_size(15).weight(700).mb(6).child(alert_.title))
                  .child(fw::div().id("message").text_size(13).line_height(1.45f).child(alert_.message));
  return fw::div()
      .id("alert")
      .size_full()
      .flex_col()
      .pt(20)
      .px(22)
      .pb(18)
      .bg(t.bg)
      .text_color(t.fg)
      .font(fw::SYSTEM_FONT)
      .on_key_down([this](const fw::KeyEvent& e, fw::Window& w, fw::App& a) {
        return key(e.keystroke.key, e.keystroke.mods.shift, w, a);
      })
      .child(fw::div()
                 .flex()
                 .gap(16)
                 .flex_1()
                 .child(fw::img("logo.png").size(48).flex_none())
                 .child(std::move(text)))
      .child(std::move(buttons));
}

fw::WindowOptions options(const updater::Alert& alert, fw::Window* parent) {
  fw::WindowOptions o;
  o.title = alert.title;
  o.size = {420, 150};
  o.centred = true;
  o.resizable = false;
  o.minimizable = false;
  o.dialog_for = parent;
  return o;
}

fw::Window* open(fw::App& app, fw::Window* parent, updater::Alert alert, updater::Answer answer) {
  fw::WindowOptions o = options(alert, parent);
  // The factory owns the moved alert and answer, and the view gets copies of them.
  return fw::open_window(app, o, [alert = std::move(alert), answer = std::move(answer)](fw::Window& w, fw::App& a) {
    return std::make_shared<Alert>(w, a, alert, answer);
  });
}

}  // namespace alert
