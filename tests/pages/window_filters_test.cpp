// The filter bar: which network chips show, their pager, the direction
// control, and the filtered log with its one-entry cache.
#include <gtest/gtest.h>

#include "pages_fixture.h"

using namespace pages_test;
using window::Dir;

namespace {

using Filters = Pages;

std::vector<std::string> labels(const window::ChipRow& row) {
  std::vector<std::string> out;
  for (const auto& c : row.chips) out.push_back(c.label);
  return out;
}

TEST_F(Filters, ChipsFollowTheCurrentNetworkThenThisMonthsUsage) {
  struct Case {
    size_t known;
    bool current;
    std::optional<std::string> net;
    size_t page;
    bool narrow;
    std::vector<std::string> chips;
    size_t shown, pages;
  } cases[] = {
      {0, false, {}, 0, false, {}, 0, 1},
      {3, false, {}, 0, false, {"All networks", "Net 2", "Net 1", "Net 0"}, 0, 1},
      {3, true, {}, 0, false, {"All networks", "Net 0", "Net 2", "Net 1"}, 0, 1},
      {4, true, {}, 0, false, {"All networks", "Net 0", "Net 3", "Net 2"}, 0, 2},
      {4, true, {}, 1, false, {"All networks", "Net 0", "Net 1"}, 1, 2},
      // A selected network from page 2 keeps its chip on page 1, after the pinned one.
      {4, true, "net1", 0, false, {"All networks", "Net 0", "Net 1", "Net 3", "Net 2"}, 0, 2},
      // A stored page past the end shows the last page.
      {4, true, {}, 5, false, {"All networks", "Net 0", "Net 1"}, 1, 2},
      {3, false, {}, 0, true, {"All", "Net 2", "Net 1"}, 0, 2},
      {2, true, {}, 0, true, {"All", "Net 0", "Net 1"}, 0, 1},
      // A key the networks do not know gets no extra chip.
      {2, false, "gone", 0, false, {"All networks", "Net 1", "Net 0"}, 0, 1},
  };
  for (const auto& c : cases) {
    networks(c.known, c.current);
    // This month's usage ranks the higher-numbered networks first.
    store::Log l;
    for (size_t i = 0; i < c.known; ++i) l.days["2026-03-0" + std::to_string(i + 1)] = day_of(100 * (i + 1), 0, "net" + std::to_string(i));
    l.days["2026-02-01"] = day_of(1000000, 0, "net0");  // last month does not count
    auto row = window::chip_row(t.app.global<Networks>(), t.app.global<Current>(), l, c.net, c.page, c.narrow);
    EXPECT_EQ(labels(row), c.chips) << c.known << " page " << c.page;
    EXPECT_EQ(row.page, c.shown);
    EXPECT_EQ(row.pages, c.pages);
  }
}

TEST_F(Filters, ChipsMarkTheSelectedAndTheCurrentNetwork) {
  networks(2, true);
  auto row = window::chip_row(t.app.global<Networks>(), t.app.global<Current>(), log(), std::string("net1"), 0, false);
  ASSERT_EQ(row.chips.size(), 3u);
  EXPECT_FALSE(row.chips[0].selected);
  EXPECT_TRUE(row.chips[1].current);
  EXPECT_FALSE(row.chips[1].selected);
  EXPECT_TRUE(row.chips[2].selected);
  EXPECT_FALSE(row.chips[2].current);
}

TEST_F(Filters, ClickingChipsAndThePagerChangesTheFilterAndThePage) {
  networks(4, true);
  auto w = open();
  EXPECT_GT(w->bounds({"net", 3}).size.width, 0);
  EXPECT_EQ(w->bounds({"net", 4}).size.width, 0);
  w->click({"net-page", 1});
  EXPECT_EQ(view->net_page, 1u);
  w->click({"net", 2});  // page 2 holds the last network
  EXPECT_EQ(view->net, "net3");
  w->click({"net-page", 0});
  w->click({"net-page", 0});  // disabled on the first page
  EXPECT_EQ(view->net_page, 0u);
  w->frame();
  EXPECT_GT(w->bounds({"net", 4}).size.width, 0);  // the extra chip
  w->click({"net", 0});
  EXPECT_FALSE(view->net);
}

TEST_F(Filters, TheBarShowsOnUsageRoomsOnlyAndNoChipsWithoutNetworks) {
  auto w = open();
  EXPECT_EQ(w->bounds({"net", 0}).size.width, 0);
  EXPECT_GT(w->bounds("Upload").size.width, 0);
  for (window::Room r : {window::Room::Connection, window::Room::Settings}) {
    view->go(r);
    w->frame();
    EXPECT_EQ(w->bounds("Upload").size.width, 0);
  }
  view->go(window::Room::Apps);
  w->frame();
  EXPECT_GT(w->bounds("Upload").size.width, 0);
}

TEST_F(Filters, DirectionButtonsSetTheDirectionAndShortenOnNarrowWindows) {
  auto w = open({900, 600});
  view->donut_hover = 1;
  w->click("Download");
  EXPECT_EQ(view->dir, Dir::Download);
  EXPECT_FALSE(view->donut_hover);
  w->frame();
  EXPECT_EQ(texts(w->window().find("Download")), "Down|");
}

TEST_F(Filters, TheFilteredLogIsBuiltOncePerChangeOfLogOrFilter) {
  log().days["2026-03-10"] = day_of(300, 30, "net0");
  log().days["2026-03-11"] = day_of(100, 10);
  auto w = open();
  EXPECT_FALSE(view->log().filtered());
  EXPECT_EQ(&*view->log(), &log());

  view->dir = Dir::Download;
  auto down = view->log();
  ASSERT_TRUE(down.filtered());
  for (const auto& [key, day] : down->days) EXPECT_EQ(day.total.up, 0u) << key;
  EXPECT_EQ(down->days.size(), 2u);
  // Frames, hovers and animation frames read the same copy.
  for (int i = 0; i < 3; ++i) {
    w->hover("Both");
    view->notify();
    w->frame();
    EXPECT_EQ(&*view->log(), &*down);
  }

  view->net = "net0";
  auto both = view->log();
  EXPECT_NE(&*both, &*down);
  ASSERT_EQ(both->days.size(), 1u);
  EXPECT_EQ(both->days.at("2026-03-10").total, (store::Pair{300, 0}));

  // Clearing both filters gives the global log and leaves the cache alone.
  view->net.reset();
  view->dir = Dir::Both;
  EXPECT_EQ(&*view->log(), &log());
  view->net = "net0";
  view->dir = Dir::Download;
  EXPECT_EQ(&*view->log(), &*both);
}

TEST_F(Filters, ANetworkWithoutDataFiltersEveryDayOut) {
  networks(2, false);
  log().days["2026-03-11"] = day_of(100, 10, "net0");
  auto w = open();
  view->net = "net1";
  EXPECT_TRUE(view->log()->days.empty());
}

}  // namespace
