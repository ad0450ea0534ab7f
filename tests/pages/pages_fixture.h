// The main window's tests: a temporary HOME, UTC with the clock on a chosen
// day, the kit's fonts and assets, the application-wide values a window
// reads, and a main window in an offscreen test window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "firewall/filter.h"
#include "firewall/rules.h"
#include "framework/harness.h"
#include "kit/theme.h"
#include "usage/apps.h"
#include "usage/net.h"
#include "networks/monitor.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "networks/router.h"
#include "pages/window/window.h"
#include "testkit.h"
#include "usage/settings.h"
#include "usage/store.h"

namespace pages_test {

using fw::harness::TestWindow;

// Wednesday 11 March 2026, 12:30 UTC.
inline constexpr std::string_view TODAY = "2026-03-11";

struct Pages : ::testing::Test {
  Pages() {
    fw::harness::start_qt();
    EXPECT_TRUE(theme::load_fonts(t.app).ok());
    fw::set_assets(t.app, std::make_shared<theme::Assets>());
    on_day(TODAY);
    t.app.set_global(Prefs{});
  }
  // Moves the wall clock to 12:30 of the day `key`.
  void on_day(std::string_view key) { t.loop.manual_clock().set_wall(*store::parse(key) * 86400 + 45000); }
  // A main window of `size`; `view` is its root view.
  std::unique_ptr<TestWindow> open(fw::Size size = {1000, 680}, bool firewall = false) {
    auto w = std::make_unique<TestWindow>(t.app, size, [this, firewall](fw::Window& win, fw::App& a) {
      auto v = std::make_shared<window::MainWindow>(win, a, firewall);
      view = v;
      return v;
    });
    w->frame();
    return w;
  }
  store::Log& log() { return t.app.global<store::Log>(); }
  // Known networks "net0".. with names "Net 0".., the first one current when asked.
  void networks(size_t n, bool first_current) {
    Networks known;
    for (size_t i = 0; i < n; ++i) known.map["net" + std::to_string(i)] = Network{"Net " + std::to_string(i), "Wi-Fi", false};
    t.app.set_global(std::move(known));
    t.app.set_global(Current{first_current ? std::optional<std::string>("net0") : std::nullopt});
  }

  testkit::TempHome home;
  testkit::ScopedTz tz{"UTC"};
  fw::harness::TestApp t;
  std::shared_ptr<window::MainWindow> view;
};

// The texts under a node, each followed by "|"; empty for no node.
inline std::string texts(const fw::Node* n) {
  std::string out;
  if (!n) return out;
  if (n->kind == fw::Kind::Text) out += n->content + "|";
  for (auto& c : n->children) out += texts(&c.node());
  return out;
}

// A day whose total and hour 10 hold (down, up), on network `net` when given.
inline store::Day day_of(uint64_t down, uint64_t up, const std::string& net = {}) {
  store::Day d;
  d.total = {down, up};
  d.hours[10] = {down, up};
  if (!net.empty()) d.networks[net][10] = {down, up};
  return d;
}

}  // namespace pages_test
