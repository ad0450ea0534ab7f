// A test application on the manual loop with the kit's fonts and assets.
#pragma once

#include <gtest/gtest.h>

#include "framework/harness.h"
#include "kit/theme.h"

struct KitApp : ::testing::Test {
  KitApp() {
    fw::harness::start_qt();
    EXPECT_TRUE(theme::load_fonts(t.app).ok());
    fw::set_assets(t.app, std::make_shared<theme::Assets>());
  }
  fw::harness::TestApp t;
};
