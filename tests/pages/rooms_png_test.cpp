// Pictures of every usage room and of an app page, with a generated year and
// with an empty log, in both palettes: the whole room (a tall window) and the
// window as it opens (1000 × 680). Written under the build folder in
// "rooms-png" to be looked at; the test checks that every element with an id
// stays inside the content column.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pages_fixture.h"
#include "rooms_fixture.h"
#include "usage/known.h"
#include "usage_year.h"

using namespace pages_test;
using window::Room;

namespace {

struct RoomsPng : rooms_test::RoomsTest {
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

// Every room and page at the three widths a user meets (the smallest
// window, the default one, a wide one), at 1x and 2x, in both
// palettes, with a few months and with a busy year. Nothing in the window is
// cut inside a glyph, and every element of the content stays inside it.
constexpr fw::Size SIZES[] = {{760, 560}, {1000, 680}, {1400, 900}};

TEST_F(RoomsPng, EveryPageAtThreeWidthsTwoScalesAndBothPalettes) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/rooms-png/pages";
  std::filesystem::create_directories(dir);
  for (bool busy : {false, true}) {
    if (busy) year();
    else months();
    std::string app = busy ? usage_year::app_name(0) : "Application number 00";
    for (const rooms_test::Place& page : rooms_test::PAGES)
      for (fw::Size size : SIZES)
        for (float scale : {1.f, 2.f})
          for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
            // At 1x the whole page, at 2x the window as it opens.
            auto w = open(scale == 1 ? fw::Size{size.width, 2400} : size, true);
            view->go(page.room);
            if (page.app_page) view->page_app = app;
            w->window().set_appearance(a);
            w->frame(scale);
            t.loop.advance(std::chrono::seconds(1));  // past the charts' entry
            QImage img = w->frame(scale);
            std::string where = fmt::format("{}-{}-{:.0f}-{:.0f}x-{}", page.name, busy ? "year" : "months", size.width,
                                            scale, a == fw::Appearance::Dark ? "dark" : "light");
            EXPECT_TRUE(fw::harness::save_png(img, dir + "/" + where + ".png"));
            EXPECT_EQ(pages_test::cut_texts(w->window().root()), std::vector<std::string>{}) << where;
            // Settings lays out its own panes beside the sidebar.
            const char* area = page.room == Room::Settings ? "main-area" : "content";
            expect_inside(*w->window().find(area), w->bounds(area), where);
            view.reset();  // the view goes with its window
          }
  }
}

}  // namespace
