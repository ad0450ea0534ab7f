// The About window: the logo, the product's name, its version and tagline.
#pragma once

#include "framework/app.h"
#include "framework/element.h"
#include "framework/host.h"
#include "framework/window.h"

namespace about {

// The view; it keeps no state and draws in the palette of the window's appearance.
class About final : public fw::View {
 public:
  fw::Element render(fw::Window& window, fw::App& app) override;
};

// "About Purlow", 340 × 410 centred, neither resizable nor minimisable.
fw::WindowOptions options();

// Brings the About window to the front, opening it when there is none.
void open(fw::App& app);

}  // namespace about
