// Pictures of every usage room and of an app page, with a generated year and
// with an empty log, in both palettes: the whole room (a tall window) and the
// window as it opens (1000 × 680). Written under the build folder in
// "rooms-png" to be looked at; the test checks that every element with an id
// stays inside the content column.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pages_fixture.h"
#include "usage/known.h"
#include "usage_year.h"

using namespace pages_test;
using window::Room;

namespace {

struct RoomsPng : Pages {
  // The generated year, its five networks (the first one current), some
  // live rates and the known apps.
  void year() {
    t.app.set_global(usage_year::make_year());
    Networks known;
    for (int i = 0; i < usage_year::NETWORKS; ++i)
      known.map[usage_year::network_key(i)] = Network{fmt::format("Network {}", i + 1), "Wi-Fi", false};
    t.app.set_global(std::move(known));
    t.app.set_global(Current{usage_year::network_key(0)});
    apps::Live live;
    for (int i = 0; i < 5; ++i) live.rates.push_back({usage_year::app_name(i), {120000.0 / (i + 1), 9000.0 * i}});
    t.app.set_global(std::move(live));
    t.app.set_global(Known(log()));
  }
};

void expect_inside(const fw::Node& n, fw::Bounds area, const std::string& where) {
  if (n.id && n.bounds.size.width > 0) {
    EXPECT_GE(n.bounds.left(), area.left() - 0.5f) << n.id->text() << " " << where;
    EXPECT_LE(n.bounds.right(), area.right() + 0.5f) << n.id->text() << " " << where;
  }
  for (auto& c : n.children) expect_inside(c.node(), area, where);
}

struct Shot {
  const char* name;
  Room room;
  bool app_page;
  fw::Size whole;  // a window tall enough for the whole room
};
constexpr Shot SHOTS[] = {
    {"overview", Room::Overview, false, {1000, 2200}}, {"daily", Room::Daily, false, {1000, 2200}},
    {"weekly", Room::Weekly, false, {1000, 2200}},     {"monthly", Room::Monthly, false, {1000, 2200}},
    {"apps", Room::Apps, false, {1000, 2200}},         {"app-page", Room::Apps, true, {1000, 2200}},
    {"app-page-wide", Room::Apps, true, {1300, 2200}},  // the inspector beside the hosts
};

TEST_F(RoomsPng, EveryRoomAndAnAppPageWithAYearAndEmptyInBothPalettes) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/rooms-png";
  std::filesystem::create_directories(dir);
  for (bool filled : {false, true}) {  // empty first: the year stays once set
    if (filled) year();
    for (const Shot& shot : SHOTS) {
      for (fw::Size size : {fw::Size{shot.whole.width, 680}, shot.whole}) {
        for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
          auto w = open(size);
          view->go(shot.room);
          if (shot.app_page) view->page_app = usage_year::app_name(0);
          w->window().set_appearance(a);
          w->frame();
          t.loop.advance(std::chrono::seconds(1));  // past the charts' entry
          QImage img = w->frame();
          std::string where =
              fmt::format("{}-{}-{}-{}", shot.name, filled ? "year" : "empty", size.height > 1000 ? "whole" : "window",
                          a == fw::Appearance::Dark ? "dark" : "light");
          EXPECT_TRUE(fw::harness::save_png(img, dir + "/" + where + ".png"));
          expect_inside(*w->window().find("content"), w->bounds("content"), where);
          view.reset();  // the view goes with its window
        }
      }
    }
  }
}

}  // namespace
