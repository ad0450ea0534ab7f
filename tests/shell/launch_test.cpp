// The launch on the manual loop with the desktop's steps recorded: the order
// of the steps and values, the first run, "Start in the menu bar only", a
// desktop without a tray, the two callback loops and the quit hook.
#include "shell/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_loop.h"
#include "firewall/filter.h"
#include "firewall/rules.h"
#include "kit/ui.h"
#include "live/apps_sampler.h"
#include "networks/monitor.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "networks/router.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "shell/icons.h"
#include "testkit.h"
#include "usage/known.h"
#include "usage/net.h"
#include "usage/settings.h"
#include "usage/store.h"
#include "usage/store_log.h"

namespace {

// Each test gets a temporary home and an app loop, then calls run(). note() merges the desktop's
// step names and the first setting of each global into one list, `order`, which is how the tests
// see the launch's sequence.
struct Launch : ::testing::Test {
  // Records the desktop's steps and the first setting of each value.
  shell::Desktop desktop() {
    shell::Desktop d;
    // Steps that only need to be seen share this factory; the returned callback captures the
    // step's name and notes it.
    auto step = [this](const char* name) { return [this, name](fw::App&) { note(name); }; };
    d.fonts = step("fonts");
    // Returns the fixture's `tray`, so a test can set it false before run() to act as a desktop
    // without a tray.
    d.start = [this](fw::App&) {
      note("start");
      return tray;
    };
    d.menus = step("menus");
    d.preload_icons = [this](fw::App&, std::vector<std::string> names) {
      note("icons");
      preloaded = std::move(names);
    };
    d.badge = [this](fw::App&, shell::Mark m) {
      badges.push_back(m.questions);
      marks.push_back(m);
    };
    d.offer_update = step("update");
    d.window_closed = step("window closed");
    d.toggle_popover = step("toggle");
    d.open_window = step("open");
    d.open_app = [this](fw::App&, std::string app) { opened_apps.push_back(std::move(app)); };
    return d;
  }
  template <class T>
  void watch(const char* name) {
    // Subscriptions live in `subs`, and clearing it ends them, so a later run does not note
    // through old observers.
    subs.push_back(loop.app->observe_global<T>([this, name](fw::App&) { note(name); }));
  }
  void note(const std::string& name) {
    // Only the first occurrence is kept, so a global set twice or a step run twice keeps its first
    // place.
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  }
  // Observers are installed before shell::launch so that globals set during the launch are caught;
  // settle then runs what the launch posted.
  shell::Running run() {
    watch<Prefs>("Prefs");
    watch<net::Usage>("Usage");
    watch<Known>("Known");
    watch<store::Log>("Log");
    watch<Plan>("Plan");
    watch<Networks>("Networks");
    watch<Current>("Current");
    watch<apps::Live>("Live");
    watch<networks::Details>("Details");
    watch<monitor::Monitor>("Monitor");
    watch<Firewall>("Firewall");
    watch<filter::Filter>("Filter");
    watch<router::Router>("Router");
    auto r = shell::launch(*loop.app, desktop(), clicks, answers);
    loop.settle();
    return r;
  }
  // Since note() keeps one entry per name, this is true exactly when the window was opened at all.
  bool opened() const { return std::count(order.begin(), order.end(), "open") == 1; }
  std::string data(const std::string& name) const { return home.data() + "/" + name; }

  testkit::TempHome home;
  platform::RecordingRunner runner{testkit::missing_program()};
  platform::ScopedRunner scoped_runner{runner};
  testkit::AppLoop loop;
  shell::Clicks clicks;
  shell::Answers answers;
  bool tray = true;
  std::vector<std::string> order;
  std::vector<std::string> preloaded;
  std::vector<size_t> badges;
  std::vector<shell::Mark> marks;
  std::vector<std::string> opened_apps;
  std::vector<fw::Subscription> subs;
};

TEST_F(Launch, StepsAndValuesComeInTheirOrder) {
  store::Log log;
  // The two logged days decide the preload order: 500 and 5 for the second app outweigh 100 and 0
  // for the first, so it comes first. No prefs file exists yet, so this run is the first.
  log.days["2026-03-10"].apps["Mail"] = store::Pair{100, 0};
  log.days["2026-03-11"].apps["Safari"] = store::Pair{500, 5};
  log.dirty = {"2026-03"};
  log.save_in(home.data());
  auto r = run();
  std::vector<std::string> expected = {"fonts",   "start",    "Prefs", "menus",  "Usage",   "Known",
                                       "icons",   "Log",      "Plan",  "Networks", "Current", "Live",
                                       "Details", "Monitor", "Firewall", "Filter", "update",  "Router", "open"};
  EXPECT_EQ(order, expected);
  // The icons of the whole log, busiest first.
  EXPECT_EQ(preloaded, (std::vector<std::string>{"Safari", "Mail"}));
  EXPECT_TRUE(r.first_run);
}

TEST_F(Launch, FirstRunWritesTheDefaultsAndOpensTheWindow) {
  auto r = run();
  EXPECT_TRUE(r.first_run);
  EXPECT_TRUE(std::filesystem::exists(data("prefs.json")));
  EXPECT_TRUE(loop.app->global<Prefs>().menu_bar);
  EXPECT_TRUE(opened());
}

TEST_F(Launch, LaterRunsOpenTheWindowOnlyWhenNotInTheMenuBarOrWithoutATray) {
  // A later run opens the window only when menu_bar or tray is false; with both true the app stays
  // in the tray.
  struct Case {
    bool menu_bar, tray, opens;
  } cases[] = {{true, true, false}, {false, true, true}, {true, false, true}};
  for (auto c : cases) {
    Prefs p;
    p.menu_bar = c.menu_bar;
    // Saving prefs.json beforehand is what makes each run a later one.
    store::save(data("prefs.json"), p);
    // order and subs are reset so that each case notes only its own launch.
    order.clear();
    subs.clear();
    tray = c.tray;
    auto r = run();
    EXPECT_FALSE(r.first_run);
    EXPECT_EQ(opened(), c.opens) << "menu_bar " << c.menu_bar << " tray " << c.tray;
  }
}

TEST_F(Launch, ClicksAndAnswersReachTheMainThreadInOrder) {
  auto r = run();
  // Starting from an empty Firewall makes the rule that the block answer adds the only rule.
  loop.app->set_global(Firewall{});
  // One click toggles the popover once. The default action opens the named app, and block adds a
  // deny rule for the app with host false. The unknown key changes nothing, hence one rule.
  clicks.sender().send({});
  answers.sender().send({shell::DEFAULT_ACTION, "Safari"});
  answers.sender().send({"block", "Mail"});
  answers.sender().send({"unknown", "Maps"});
  // Sent clicks and answers are handled on the loop, so settle must run before the checks.
  loop.settle();
  EXPECT_EQ(std::count(order.begin(), order.end(), "toggle"), 1);
  EXPECT_EQ(opened_apps, (std::vector<std::string>{"Safari"}));
  const auto& rules = loop.app->global<Firewall>().rules;
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].app, "Mail");
  EXPECT_FALSE(rules[0].allow);
  EXPECT_FALSE(rules[0].host);
}

TEST_F(Launch, TheTrayMarksALostLinkAtOnceAndClearsItOnlyWhenBlockingIsBack) {
  auto r = run();
  // Each event is fed to the filter, and the last Mark the badge got is returned, holding the
  // pending question count and the lost-link flag.
  auto event = [&](const char* text) {
    filter::handle(text, *loop.app);
    return marks.back();
  };
  // Trace: on gives {0,false}; one ask gives {1,false}; stopped marks the loss at once, {1,true};
  // the link dropping removes the held question, {0,true}; on clears the flag; stopped sets it
  // again; off clears it.
  EXPECT_EQ(event(R"({"status":"on","detail":""})"), (shell::Mark{0, false}));
  EXPECT_EQ(event(R"({"ask":[["curl","a.example"]]})"), (shell::Mark{1, false}));
  // What the bridge says when the filter service goes away while it filters.
  EXPECT_EQ(event(R"({"status":"stopped","detail":"The filter service stopped."})"), (shell::Mark{1, true}));
  // The question's held connection went with the link.
  EXPECT_EQ(event(R"({"connected":false})"), (shell::Mark{0, true}));
  EXPECT_EQ(event(R"({"status":"on","detail":""})"), (shell::Mark{0, false}));
  EXPECT_EQ(event(R"({"status":"stopped","detail":""})"), (shell::Mark{0, true}));
  EXPECT_EQ(event(R"({"status":"off","detail":""})"), (shell::Mark{0, false}));
}

TEST_F(Launch, BadgeFollowsThePendingQuestions) {
  auto r = run();
  // The launch's own badge calls are dropped, so only the two updates' counts remain: 2, then 0.
  badges.clear();
  loop.app->update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.asks = {{1, "A", "a.example"}, {2, "B", "b.example"}}; });
  loop.app->update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.asks.clear(); });
  EXPECT_EQ(badges, (std::vector<size_t>{2, 0}));
}

// A question's notice goes when the question does, however it went: answered
// here (a notice's button, the page, the popover), ended by its age, by the
// filter giving its connection up, or with the link. One still pending stays.
TEST_F(Launch, AQuestionsNoticeIsWithdrawnOnceItIsNoLongerPending) {
  ::desktop::RecordingNotifier notices;
  ::desktop::ScopedNotifier scoped(notices);
  auto r = run();
  loop.app->set_global(Firewall{});
  platform::ManualClock clock(1'000'000);
  platform::ScopedClock at(clock);
  // Two asks show two notices. The allow answer withdraws the first. After 600 s the empty list
  // ends the second. The third ends with its connection, and the link loss withdraws the repeated
  // first again. Quit then withdraws the rest in one call, recorded with no name.
  filter::handle(R"({"ask":[["curl","a.example"],["wget","b.example"]]})", *loop.app);
  ASSERT_EQ(notices.notices().size(), 2u);
  answers.sender().send({"allow", "curl"});
  loop.settle();
  EXPECT_EQ(notices.withdrawn(), (std::vector<std::string>{"curl"}));
  clock.advance(std::chrono::seconds(600));
  filter::handle(R"({"ask":[]})", *loop.app);
  EXPECT_EQ(notices.withdrawn(), (std::vector<std::string>{"curl", "wget"}));
  filter::handle(R"({"ask":[["curl","a.example"],["zoom","z.example"]]})", *loop.app);
  filter::handle(R"({"ended":[["zoom","z.example"]]})", *loop.app);  // the filter gave its connection up
  EXPECT_EQ(notices.withdrawn(), (std::vector<std::string>{"curl", "wget", "zoom"}));
  filter::handle(R"({"connected":false})", *loop.app);  // the held connections went with the link
  EXPECT_EQ(notices.withdrawn(), (std::vector<std::string>{"curl", "wget", "zoom", "curl"}));
  filter::handle(R"({"ask":[["curl","a.example"]]})", *loop.app);
  shell::quit_hook(*loop.app, r);  // quitting withdraws every one still open
  EXPECT_EQ(notices.withdrawn(), (std::vector<std::string>{"curl", "wget", "zoom", "curl", ""}));
}

TEST_F(Launch, QuitHookKeepsTheMarkWhileAMonthFailsToSave) {
  auto r = run();
  // Both must hold, or quit_hook would have no counted usage to save and the checks below would
  // prove nothing.
  ASSERT_TRUE(r.boot);
  ASSERT_TRUE(loop.app->global<net::Usage>().counted);
  // This month's file cannot be replaced: its path is a folder with something in it.
  std::string month = store::date(0).substr(0, 7);
  std::filesystem::create_directories(data("usage/" + month + ".json/keep"));
  // Adding totals makes the month need saving, so quit_hook must try to write its file.
  loop.app->update_global<store::Log>([](store::Log& log, fw::App&) { log.add_total(10, 20, std::nullopt); });
  shell::quit_hook(*loop.app, r);
  EXPECT_TRUE(std::filesystem::exists(data("monitor.json")));
  // monitor.json is still written, but mark.json is withheld while the month fails to save.
  EXPECT_FALSE(std::filesystem::exists(data("mark.json")));

  // With the folder gone, the same quit_hook writes both the month and then the mark.
  std::filesystem::remove_all(data("usage/" + month + ".json"));
  shell::quit_hook(*loop.app, r);
  EXPECT_TRUE(std::filesystem::exists(data("usage/" + month + ".json")));
  EXPECT_TRUE(std::filesystem::exists(data("mark.json")));
}

TEST_F(Launch, QuitGoesThroughTheInstalledQuit) {
  int quits = 0;
  // shell::quit calls whatever fn the Quit global holds, once per call.
  loop.app->global<shell::Quit>().fn = [&](fw::App&) { ++quits; };
  shell::quit(*loop.app);
  EXPECT_EQ(quits, 1);
}

}  // namespace

namespace {

// Warming the icons: one name every 30 ms, in the given order, each looked up once.
TEST(IconPreload, OneNameEvery30Milliseconds) {
  testkit::AppLoop loop;
  std::vector<std::string> asked;
  // The loader records each lookup. The repeated name is not looked up again even though its first
  // lookup found nothing.
  ui::icon_cache().set_loader([&](const std::string& app) -> std::optional<fw::Image> {
    asked.push_back(app);
    return std::nullopt;
  });
  icons::preload(*loop.app, {"Safari", "Mail", "Safari", "curl"});
  // Ticks fall at 30, 60, 90 and 120 ms. 29 ms gives none, and one more gives the first name. By
  // 90 ms only the second name is added, because the cached repeat still uses its tick. The last
  // name comes at 120 ms.
  loop.step(0.029);
  EXPECT_TRUE(asked.empty());
  loop.step(0.001);
  EXPECT_EQ(asked, (std::vector<std::string>{"Safari"}));
  loop.step(0.06);
  EXPECT_EQ(asked, (std::vector<std::string>{"Safari", "Mail"}));  // the second Safari is cached
  loop.step(0.03);
  EXPECT_EQ(asked, (std::vector<std::string>{"Safari", "Mail", "curl"}));
  // The loader captures `asked` by reference, so it is removed before `asked` goes out of scope.
  ui::icon_cache().set_loader(nullptr);
}

}  // namespace
