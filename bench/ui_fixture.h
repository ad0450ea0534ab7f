// The benchmarks' application: Qt offscreen, the manual loop, the kit's fonts
// and assets, made once per program.
#pragma once

#include "framework/harness.h"
#include "kit/theme.h"

struct UiFixture {
  UiFixture() {
    fw::harness::start_qt();
    (void)theme::load_fonts(app.app);
    fw::set_assets(app.app, std::make_shared<theme::Assets>());
  }
  fw::harness::TestApp app;
};

inline UiFixture& fixture() {
  static UiFixture f;
  return f;
}
