// The main window's tests: a temporary HOME, UTC with the clock on a chosen
// day, the kit's fonts and assets, the application-wide values a window
// reads, and a main window in an offscreen test window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // Empty records of everything the popover reads besides the preferences.
  void popover_records() {
    t.app.set_global(store::Log{});
    t.app.set_global(net::Usage{});
    t.app.set_global(Plan{});
    t.app.set_global(filter::Filter{});
    t.app.set_global(Firewall{});
    t.app.set_global(apps::Live{});
    t.app.set_global(Current{});
  }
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

// How much of a text line its clipping boxes show.
enum class Seen { Whole, Hidden, Cut };

// Calls `f` with each text line under `n`, followed by " in " and the id of
// its nearest element with an id, and how much of it is seen. A line partly
// shown is cut inside a glyph. A scroll view clips only across: its rows may
// run off its bottom. `clip` and `across` are the clips met so far (all, and
// those a line must lie within to count as whole).
template <class F>
void each_line(const fw::Node& n, fw::Bounds clip, fw::Bounds across, const std::string& near, F&& f) {
  std::string here = n.id ? n.id->text() : near;
  if (n.kind == fw::Kind::Text && n.shaped) {
    for (size_t i = 0; i < n.shaped->lines.size(); ++i) {
      float w = n.shaped->lines[i].width(), inner = n.bounds.size.width;
      float x = n.bounds.left() + (n.text.align == fw::TextAlign::Center  ? (inner - w) / 2
                                   : n.text.align == fw::TextAlign::Right ? inner - w
                                                                          : 0);
      float y = n.bounds.top() + static_cast<float>(i) * n.shaped->line_height;
      fw::Bounds glyphs{{x, y + 2}, {w, n.shaped->line_height - 4}};  // the line's leading may be cut
      fw::Bounds seen = glyphs.intersect(clip);
      bool hidden = seen.size.width <= 0.5f || seen.size.height <= 0;
      bool whole = x >= across.left() - 0.5f && x + w <= across.right() + 0.5f && glyphs.top() >= across.top() - 0.5f &&
                   glyphs.bottom() <= across.bottom() + 0.5f;
      f(n.shaped->lines[i].text(), hidden ? Seen::Hidden : whole ? Seen::Whole : Seen::Cut, here);
    }
    return;
  }
  const fw::Style& s = n.style;
  if (s.overflow_x != fw::Overflow::Visible || s.overflow_y != fw::Overflow::Visible) {
    fw::Bounds inner{{n.bounds.left() + s.border[3], n.bounds.top() + s.border[0]},
                     {n.bounds.size.width - s.border[1] - s.border[3], n.bounds.size.height - s.border[0] - s.border[2]}};
    clip = clip.intersect(inner);
    across = across.intersect(s.overflow_y == fw::Overflow::Scroll ? fw::Bounds{{inner.left(), -1e9f}, {inner.size.width, 2e9f}}
                                                                   : inner);
  }
  for (auto& c : n.children) each_line(c.node(), clip, across, here, f);
}
// The same from `root`, an element of a laid-out window (none: nothing).
template <class F>
void each_line(const fw::Node* root, F&& f) {
  fw::Bounds all{{-1e9f, -1e9f}, {2e9f, 2e9f}};
  if (root) each_line(*root, all, all, "", [&](const std::string& line, Seen seen, const std::string&) { f(line, seen); });
}
// The lines under `root` cut inside a glyph, each as "text in id".
inline std::vector<std::string> cut_texts(const fw::Node* root) {
  std::vector<std::string> out;
  fw::Bounds all{{-1e9f, -1e9f}, {2e9f, 2e9f}};
  if (root)
    each_line(*root, all, all, "", [&](const std::string& line, Seen seen, const std::string& near) {
      if (seen == Seen::Cut) out.push_back(line + " in " + near);
    });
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
