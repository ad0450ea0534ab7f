// The usage rooms' tests: a main window on a room, drawn past the charts'
// entry, its texts by element id, and clicks on the bars of a chart.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

#include "pages/rooms/rooms.h"
#include "pages_fixture.h"

namespace rooms_test {

using namespace pages_test;
using window::Dir;
using window::Room;

// A page of the main window: a room, or an app's page in the Apps room.
struct Place {
  const char* name;
  Room room;
  bool app_page;
};
// Every page, the usage rooms and the app page first.
inline constexpr Place PAGES[] = {{"overview", Room::Overview, false}, {"daily", Room::Daily, false},
                                  {"weekly", Room::Weekly, false},     {"monthly", Room::Monthly, false},
                                  {"apps", Room::Apps, false},         {"app-page", Room::Apps, true},
                                  {"firewall", Room::Firewall, false}, {"connection", Room::Connection, false},
                                  {"settings", Room::Settings, false}};
inline constexpr size_t USAGE_PAGES = 6;

struct RoomsTest : Pages {
  // The texts of an element and its descendants, each followed by "|".
  std::string texts(const fw::ElementId& id) { return pages_test::texts(view_window->window().find(id)); }
  bool shows(const fw::ElementId& room, const std::string& text) { return texts(room).find(text) != std::string::npos; }
  // A main window of `size` on `room`, drawn once.
  void show(Room room, fw::Size size = {1000, 2400}) {
    view_window = open(size);
    view->go(room);
    view_window->frame();
    t.loop.advance(std::chrono::seconds(1));  // past the charts' entry
    view_window->frame();
  }
  void redraw() {
    view_window->window().refresh();
    view_window->frame();
  }
  void day(std::string_view key, store::Day d) { log().days[std::string(key)] = std::move(d); }
  // A hundred days of usage with figures of four digits: twelve apps with
  // long names, five networks "Office network 1".. (the first in use), forty
  // hosts for "Application number 00".
  void months() {
    int64_t today = *store::parse(TODAY);
    Networks known;
    for (int k = 0; k < 5; ++k)
      known.map[fmt::format("net{}", k)] = Network{fmt::format("Office network {}", k + 1), "Wi-Fi", false};
    t.app.set_global(std::move(known));
    t.app.set_global(Current{std::optional<std::string>("net0")});
    for (int64_t n = today - 100; n <= today; ++n) {
      store::Day d;
      for (int a = 0; a < 12; ++a) {
        store::Pair p{973'600'000ull / static_cast<uint64_t>(a + 1) + 1'234'567, 173'600'000ull + 12'345};
        std::string app = fmt::format("Application number {:02}", a);
        d.apps[app] = p;
        d.net_apps[fmt::format("net{}", a % 5)][app] = p;
        d.total += p;
      }
      for (int k = 0; k < 5; ++k) d.networks[fmt::format("net{}", k)][10] = {d.total.down / 5, d.total.up / 5};
      d.hours[10] = d.total;
      for (int h = 0; h < 40; ++h)
        d.hosts["Application number 00"][fmt::format("host{}.example.com", h)] = {9'876'543ull * (40 - h), 98'765ull * h};
      log().days[store::key_of(n)] = std::move(d);
    }
  }
  // Clicks the first bar met from the left (or the right) of the bar chart `id`.
  void click_first_bar(const std::string& id, bool from_right = false) {
    fw::Bounds chart = view_window->bounds(id);
    ASSERT_GT(chart.size.width, 0) << id;
    float step = from_right ? -2 : 2;
    fw::Point at{from_right ? chart.right() - 1 : chart.left(), chart.bottom() - 40};
    for (int n = 0; n < 80 && !view->chart(id)->hovered; ++n, at.x += step) {
      view_window->window().mouse_move(at);
      view_window->frame();
    }
    ASSERT_TRUE(view->chart(id)->hovered) << id;
    at.x -= step;
    view_window->window().mouse_down(at);
    view_window->window().mouse_up(at);
  }
  ~RoomsTest() override { view.reset(); }

  std::unique_ptr<TestWindow> view_window;
};

}  // namespace rooms_test
