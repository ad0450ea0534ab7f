/*
 * Draws the About window. The view keeps no state: each render builds a centred column of the
 * logo, the product's name, its version and a two-line tagline, in the colours of the window's
 * theme. open activates the About window already open, and creates one only when there is none.
 */
#include "shell/about.h"

#include <string>

#include "build_settings.h"
#include "framework/text.h"
#include "kit/theme.h"

namespace about {

fw::Element About::render(fw::Window& window, fw::App&) {
  theme::Theme t = theme::Theme::of(window);
  // The logo sits in a rounded box with a soft shadow in the ink colour at 30% opacity.
  auto logo = fw::div()
                  .id("logo")
                  .rounded(28)
                  .mb(14)
                  .shadow({t.ink.opacity(0.3f), 0, 10, 18, -6})
                  .child(fw::img("logo.png").size(112));
  auto name = fw::div().id("name").font(theme::PAPER_MONO).text_size(34).weight(700).line_height(1.1f).child(build::PRODUCT);
  // The version comes from the build settings, after the word "Version".
  auto version = fw::div().id("version").text_size(13).text_color(t.muted).mt(4).child(std::string("Version ") + build::VERSION);
  auto tagline = fw::div()
                     .id("tagline")
                     .mt(14)
                     .text_size(15)
                     .child(fw::div().child("See where your data goes,"))
                     .child(fw::div().child("by day and by app."));
  return fw::div()
      .id("about")
      .size_full()
      .flex_col()
      .items_center()
      .justify_center()
      .py(28)
      .px(24)
      .bg(t.bg)
      .text_color(t.fg)
      .font(fw::SYSTEM_FONT)
      .line_height(1.5f)
      .text_center()
      .children(std::move(logo), std::move(name), std::move(version), std::move(tagline));
}

fw::WindowOptions options() {
  fw::WindowOptions o;
  // The title joins "About " with the product name from the build settings.
  o.title = std::string("About ") + build::PRODUCT;
  o.size = {340, 410};
  o.centred = true;
  o.resizable = false;
  o.minimizable = false;
  return o;
}

void open(fw::App& app) {
  for (fw::Window* w : fw::windows(app))
    if (w->view_as<About>()) return w->activate();
  fw::open_window(app, options(), [](fw::Window&, fw::App&) { return std::make_shared<About>(); });
}

}  // namespace about
