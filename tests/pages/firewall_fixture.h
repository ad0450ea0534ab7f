// The Firewall page's tests: a main window that can block, opened on the
// Firewall room, with the rules tables and the enable calls it hands to the
// filter link recorded, and helpers that read the laid-out tree.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "firewall/filter.h"
#include "firewall/rules.h"
#include "pages/firewall/builders.h"
#include "pages/firewall/page.h"
#include "pages_fixture.h"

namespace firewall_test {

using namespace pages_test;

struct FirewallPage : Pages {
  // The filter has said it never had a table: this window's changes go in.
  FirewallPage() {
    t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.in_force = filter::InForce{}; });
  }
  ~FirewallPage() override { close(); }
  // The Firewall room of a window that can block (or not), drawn once; it
  // replaces the window of an earlier call.
  TestWindow* page(fw::Size size = {1000, 680}, bool available = true) {
    close();
    win = open(size, available);
    view->room = window::Room::Firewall;
    win->window().refresh();
    win->frame();
    return win.get();
  }
  // The view goes first: its observers must not outlive its window.
  void close() {
    view.reset();
    win.reset();
  }
  std::string text(TestWindow& w, const fw::ElementId& id) { return texts(w.window().find(id)); }
  bool shown(TestWindow& w, const fw::ElementId& id) { return w.window().find(id) != nullptr; }
  void state(filter::FilterState s, std::string detail = {}) {
    t.app.update_global<filter::Filter>([&](filter::Filter& f, fw::App&) {
      f.state = s;
      f.detail = std::move(detail);
    });
  }
  Firewall& firewall() { return t.app.global<Firewall>(); }
  void add_rule(Rule r) {
    t.app.update_global<Firewall>([&](Firewall& f, fw::App&) { f.rules.push_back(std::move(r)); });
  }
  // Today's record with the apps' bytes and hosts: app → [(host, bytes)].
  store::Day& today() { return log().days[store::date(0)]; }
  void traffic(const std::string& app, uint64_t down, uint64_t up,
               const std::vector<std::pair<std::string, uint64_t>>& hosts = {}) {
    store::Day& d = today();
    d.apps[app] += store::Pair{down, up};
    d.total += store::Pair{down, up};
    for (const auto& [host, bytes] : hosts) d.hosts[app][host] += store::Pair{bytes, 0};
  }
  void settle() { t.loop.settle(t.bg); }
  // Draws frames while the window asks for another, as its host would.
  void draw_until_still(TestWindow& w) {
    for (int i = 0; i < 5; ++i) {
      w.frame();
      if (!w.window().needs_frame()) return;
    }
    ADD_FAILURE() << "the window keeps asking for frames";
  }
  // Whether the element lies wholly inside the page's scroll view.
  bool in_view(TestWindow& w, const fw::ElementId& id) {
    fw::Bounds b = w.bounds(id), view = w.bounds("main");
    return shown(w, id) && b.top() >= view.top() && b.bottom() <= view.bottom();
  }
  // The first app row wholly inside the page's scroll view.
  int64_t first_row_in_view(TestWindow& w) {
    int64_t i = 0;
    while (i < 1000 && !in_view(w, {"fw-app", i})) ++i;
    return i;
  }

  std::unique_ptr<TestWindow> win;
  std::vector<std::string> tables;
  std::vector<std::string> sent_lists;
  std::vector<bool> enables;
  filter::ScopedSend sent{[this](bool blocklist, std::string_view text) {
    (blocklist ? sent_lists : tables).emplace_back(text);
  }};
  filter::ScopedEnable enabled{[this](bool on) { enables.push_back(on); }};
};

}  // namespace firewall_test
