// The main window's state: the room it opens on, switching rooms, the start
// week, the network rename, and opening, reusing and reopening the window.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "framework/host.h"
#include "pages_fixture.h"
#include "platform/desktop.h"
#include "usage/known.h"

using namespace pages_test;
using window::Room;

namespace {

using Model = Pages;

// room_of turns a stored key and the firewall flag into a room. Keys are matched exactly, so
// "Weekly" and "kitchen" fall back to Overview, as does the empty key. "firewall" gives the
// Firewall room only when the flag is true; without the flag it also falls back to Overview.
TEST(RoomOf, MapsStoredKeysAndFallsBackToOverview) {
  struct Case {
    const char* key;
    bool firewall;
    Room want;
  } cases[] = {
      {"weekly", false, Room::Weekly},     {"settings", false, Room::Settings},
      {"firewall", true, Room::Firewall},  {"firewall", false, Room::Overview},
      {"", false, Room::Overview},         {"Weekly", false, Room::Overview},
      {"kitchen", true, Room::Overview},   {"connection", true, Room::Connection},
  };
  for (const auto& c : cases) EXPECT_EQ(window::room_of(c.key, c.firewall), c.want) << c.key << " " << c.firewall;
}

// Looking each ROOMS row up again by its room must give back the same key, so entry and the table
// agree for every row.
TEST(RoomOf, EveryEntryIsFoundByItsValue) {
  for (const auto& e : window::ROOMS) EXPECT_STREQ(window::entry(e.room).key, e.key);
}

// The stored key "monthly" picks the room. The rest are start values: the day, month and week
// follow from the fixture's today, and the search fields come with their placeholder and length
// limit.
TEST_F(Model, OpensOnTheStoredRoomWithStartValues) {
  t.app.global<Prefs>().room = "monthly";
  auto w = open();
  EXPECT_EQ(view->room, Room::Monthly);
  EXPECT_EQ(view->day, TODAY);
  EXPECT_EQ(view->month, "2026-03");
  EXPECT_EQ(view->week, *store::parse("2026-03-09"));
  EXPECT_EQ(view->range, window::Range::Month);
  EXPECT_EQ(view->dir, window::Dir::Both);
  EXPECT_EQ(view->apps_search->model.placeholder(), "Search apps");
  EXPECT_EQ(view->networks_search->model.max_chars(), 40u);
}

// A Monday maps to itself. A Sunday, 2026-03-08, goes back six days to 2026-03-02. 1970-01-01, a
// Thursday, goes back three days to 1969-12-29, which crosses the year and lands before the epoch.
TEST_F(Model, TheWeekStartsOnTheMondayOnOrBeforeToday) {
  for (auto [today, monday] : {std::pair{"2026-03-09", "2026-03-09"}, std::pair{"2026-03-08", "2026-03-02"},
                               std::pair{"1970-01-01", "1969-12-29"}}) {
    // The week is computed when the window opens, so today is set first.
    on_day(today);
    auto w = open();
    EXPECT_EQ(view->week, *store::parse(monday)) << today;
  }
}

// go() bumps the generation and clears the app page, the show-all flag and the donut hover on
// every call, even to the room already showing; the chosen day and network survive.
TEST_F(Model, GoSavesTheRoomAndLeavesTheAppPageEvenForTheSameRoom) {
  auto w = open();
  view->day = "2026-02-01";
  view->net = "net0";
  view->page_app = "Firefox";
  view->show_all = true;
  view->donut_hover = 2;
  // The same room twice: the second pass checks that a go() changing nothing still resets.
  for (Room r : {Room::Apps, Room::Apps}) {
    uint64_t before = view->generation;
    view->go(r);
    EXPECT_EQ(view->generation, before + 1);
    EXPECT_FALSE(view->page_app);
    EXPECT_FALSE(view->show_all);
    EXPECT_FALSE(view->donut_hover);
    // Set again so the second go() has an app page to leave.
    view->page_app = "Firefox";
  }
  EXPECT_EQ(t.app.global<Prefs>().room, "apps");
  // The room is also written to prefs.json, not only kept in the Prefs global.
  EXPECT_NE(testkit::read_file(home.data() + "/prefs.json").find("\"room\":\"apps\""), std::string::npos);
  EXPECT_EQ(view->day, "2026-02-01");
  EXPECT_EQ(view->net, "net0");
}

// The order of the cases matters: the blank entry trims to nothing and is ignored, so the name
// stays "Home" from the case before. Tabs and line breaks are trimmed, while the non-ASCII letter
// is kept.
TEST_F(Model, RenameStoresTheTrimmedNameAndIgnoresABlankOne) {
  networks(1, false);
  auto w = open();
  struct Case {
    const char* typed;
    const char* stored;
  } cases[] = {{"  Home  ", "Home"}, {"   ", "Home"}, {"\tCafé Wi-Fi\n", "Café Wi-Fi"}};
  for (const auto& c : cases) {
    // start_rename focuses the field and selects up to the end of its text, so typing replaces the
    // whole name.
    view->start_rename("net0", t.app.global<Networks>().map["net0"].name, w->window());
    EXPECT_TRUE(w->window().is_focused(view->rename_field->focus_handle));
    EXPECT_EQ(view->rename_field->model.selection().end, view->rename_field->model.content().size());
    view->rename_field->model.set_text(c.typed);
    // Enter returns true, meaning the key was handled; it commits the rename and ends it.
    EXPECT_TRUE(view->rename_key({*fw::Keystroke::parse("enter")}, w->window()));
    EXPECT_FALSE(view->renaming);
    EXPECT_EQ(t.app.global<Networks>().map["net0"].name, c.stored) << c.typed;
  }
  EXPECT_NE(testkit::read_file(home.data() + "/networks.json").find("Café Wi-Fi"), std::string::npos);
}

// Keys other than Enter and Escape return false so the field gets them, and the rename stays open
// on the network's key. Escape drops the typed text and leaves the stored name as it was.
TEST_F(Model, EscapeCancelsTheRenameAndOtherKeysGoToTheField) {
  networks(1, false);
  auto w = open();
  view->start_rename("net0", "Net 0", w->window());
  EXPECT_FALSE(view->rename_key({*fw::Keystroke::parse("a")}, w->window()));
  EXPECT_EQ(view->renaming, "net0");
  view->rename_field->model.set_text("Other");
  EXPECT_TRUE(view->rename_key({*fw::Keystroke::parse("escape")}, w->window()));
  EXPECT_FALSE(view->renaming);
  EXPECT_EQ(t.app.global<Networks>().map["net0"].name, "Net 0");
}

// The values the window reads that no view of its own changes: each change
// draws it again, with no other update to carry it.
TEST_F(Model, TheNetworkItIsOnItsDetailsAndTheAppsSeenRedrawIt) {
  auto w = open();
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"the current network", [&] { t.app.set_global(Current{std::string("net0")}); }},
      {"the connection's details", [&] { t.app.update_global<networks::Details>([](auto& d, fw::App&) { d.interface = "eth0"; }); }},
      {"the apps seen", [&] { t.app.update_global<Known>([](Known& k, fw::App&) { k.add({"curl"}); }); }},
  };
  for (const auto& [what, change] : changes) {
    // Drawing a frame first leaves nothing pending, so the true that follows comes from this
    // change alone.
    w->frame();
    ASSERT_FALSE(w->window().needs_frame()) << what;
    change();
    EXPECT_TRUE(w->window().needs_frame()) << what;
  }
}

// search_key empties whichever field it is given.
TEST_F(Model, SearchKeyEmptiesTheField) {
  auto w = open();
  view->apps_search->model.replace({0, 0}, "fire");
  view->search_key(*view->apps_search);
  EXPECT_EQ(view->apps_search->model.content(), "");
}

// view->log() is cached. A Usage change asks for a redraw but keeps the same cached object. A Log
// change empties the cache, so the next call builds a new log whose day total includes the {1,1}
// written at index 11, giving {11,6}.
TEST_F(Model, ObserversRedrawAndTheLogObserverEmptiesTheCache) {
  log().days["2026-03-11"] = day_of(10, 5, "net0");
  auto w = open();
  view->net = "net0";
  auto first = view->log();
  w->frame();
  EXPECT_FALSE(w->window().needs_frame());
  t.app.update_global<net::Usage>([](net::Usage& u, fw::App&) { u.rates.push_back({1, 2}); });
  EXPECT_TRUE(w->window().needs_frame());
  EXPECT_EQ(&*view->log(), &*first);
  t.app.update_global<store::Log>([](store::Log& l, fw::App&) { l.days["2026-03-11"].networks["net0"][11] = {1, 1}; });
  auto second = view->log();
  EXPECT_NE(&*second, &*first);
  EXPECT_EQ(second->days.at("2026-03-11").total, (store::Pair{11, 6}));
}

// A view kept after its window is gone (a closure may hold it) stops
// reacting to the application's values: its window is not touched again.
TEST_F(Model, AViewOutlivingItsWindowNoLongerReacts) {
  auto w = open();
  // Dropping the window while the fixture still holds the view. The global changes that follow
  // must not reach the destroyed window, and the view's own search field still takes text.
  w.reset();
  t.app.update_global<net::Usage>([](net::Usage& u, fw::App&) { u.rates.push_back({1, 2}); });
  t.app.update_global<store::Log>([](store::Log& l, fw::App&) { l.days["2026-03-11"] = day_of(1, 1); });
  t.app.set_global(Networks{});
  view->apps_search->model.replace({0, 0}, "mail");
  EXPECT_EQ(view->apps_search->model.content(), "mail");
}

// The real window on Qt's offscreen platform.
struct Opening : Pages {
  // Each window still open is closed, and the posted work runs so the closes finish before the
  // fixture's app is torn down.
  ~Opening() override {
    for (fw::Window* w : fw::windows(t.app)) w->close();
    t.loop.run_posted();
  }
};

// A second open brings back the same window with its room and search text. Both opens record a
// dock call of true.
TEST_F(Opening, OpenReusesTheOpenWindowAndKeepsItsState) {
  size_t docked = desktop::dock_calls().size();
  window::open(t.app);
  ASSERT_EQ(fw::windows(t.app).size(), 1u);
  window::MainWindow* first = window::main_window(t.app);
  first->go(Room::Weekly);
  first->apps_search->model.replace({0, 0}, "mail");
  window::open(t.app);
  ASSERT_EQ(fw::windows(t.app).size(), 1u);
  EXPECT_EQ(window::main_window(t.app), first);
  EXPECT_EQ(first->room, Room::Weekly);
  EXPECT_EQ(first->apps_search->model.content(), "mail");
  // Only the calls made since the test began are compared, starting from the count taken at its
  // start.
  std::vector<bool> calls(desktop::dock_calls().begin() + static_cast<std::ptrdiff_t>(docked), desktop::dock_calls().end());
  EXPECT_EQ(calls, (std::vector<bool>{true, true}));
}

// open_app switches to the Apps room with that app's page, and keeps the day that was chosen.
TEST_F(Opening, OpenAppFromTheDailyRoomShowsTheAppPageAndKeepsTheDay) {
  window::open_at(t.app, Room::Daily);
  window::MainWindow* v = window::main_window(t.app);
  v->day = "2026-03-01";
  window::open_app(t.app, "Firefox");
  EXPECT_EQ(v->room, Room::Apps);
  EXPECT_EQ(v->page_app, "Firefox");
  EXPECT_EQ(v->day, "2026-03-01");
}

TEST_F(Opening, AReopenedWindowStartsAfreshExceptForTheRoom) {
  window::open_at(t.app, Room::Monthly);
  window::main_window(t.app)->month = "2025-01";
  window::window_closed(t.app);  // another window closed: the Dock icon stays
  EXPECT_TRUE(desktop::dock_calls().back());
  fw::windows(t.app).front()->close();
  // The close runs through posted work, so it is only complete after this.
  t.loop.run_posted();
  EXPECT_EQ(window::main_window(t.app), nullptr);
  window::window_closed(t.app);
  EXPECT_FALSE(desktop::dock_calls().back());
  // Reopening reads the room back from the prefs, but the month starts again from today rather
  // than keeping 2025-01.
  window::open(t.app);
  window::MainWindow* v = window::main_window(t.app);
  EXPECT_EQ(v->room, Room::Monthly);
  EXPECT_EQ(v->month, "2026-03");
}

TEST_F(Opening, TheWindowHasItsTitleSizeAndMinimum) {
  fw::WindowOptions o = window::options();
  EXPECT_EQ(o.title, "Purlow");
  EXPECT_EQ(o.size, (fw::Size{1000, 680}));
  EXPECT_EQ(o.min_size, (fw::Size{760, 480}));
  EXPECT_TRUE(o.centred);
  EXPECT_TRUE(o.resizable);
  EXPECT_TRUE(o.minimizable);
  EXPECT_TRUE(o.menu_bar);
}

}  // namespace
