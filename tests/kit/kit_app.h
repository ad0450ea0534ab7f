// A test application on the manual loop with the kit's fonts and assets.
#pragma once

#include <gtest/gtest.h>

#include <QPainter>
#include <iostream>
#include <string>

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

// Frames of both palettes side by side, at 1x and at 2x, saved into the build
// folder as NAME.png and NAME@2x.png to be looked at.
class PaletteSheet {
 public:
  PaletteSheet(int width, int height)
      : width_(width), one_(2 * width, height, QImage::Format_ARGB32), two_(4 * width, 2 * height, QImage::Format_ARGB32) {}
  // Draws palette `i`'s frame of `w` at both scales.
  void add(int i, fw::harness::TestWindow& w) {
    QPainter(&one_).drawImage(i * width_, 0, w.frame(1));
    QImage big = w.frame(2);
    big.setDevicePixelRatio(1);
    QPainter(&two_).drawImage(2 * i * width_, 0, big);
  }
  void save(const std::string& name) const {
    std::string base = std::string(PURLOW_BIN_DIR) + "/" + name;
    ASSERT_TRUE(fw::harness::save_png(one_, base + ".png"));
    ASSERT_TRUE(fw::harness::save_png(two_, base + "@2x.png"));
    std::cout << name << ": " << base << ".png\n";
  }

 private:
  int width_;
  QImage one_, two_;
};
