// A main window of 1000 × 680 on the benchmarks' application, drawn whole
// (build, layout and paint) into an image by `frame`.
#pragma once

#include <QImage>
#include <QPainter>
#include <memory>

#include "pages/window/window.h"
#include "ui_fixture.h"

struct MainScreen {
  explicit MainScreen(bool firewall = false) {
    window = std::make_unique<fw::Window>(fixture().app.app, fw::Size{1000, 680},
                                          [this, firewall](fw::Window& w, fw::App& a) {
                                            view = std::make_shared<window::MainWindow>(w, a, firewall);
                                            return view;
                                          });
  }
  void frame() {
    window->refresh();
    QPainter p(&image);
    window->draw(p);
  }
  std::unique_ptr<fw::Window> window;
  std::shared_ptr<window::MainWindow> view;
  QImage image{1000, 680, QImage::Format_ARGB32_Premultiplied};
};
