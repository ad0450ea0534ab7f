// The Settings page on the laid-out tree: the pane list, each stepper's wrap
// by clicks and what lands in "prefs.json", the adapter list, the toggles,
// the export, the notification note, the Networks pane's search, rename and
// forget, the Firewall pane's metered flags; PNGs of every pane.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "pages/settings/page.h"
#include "pages_fixture.h"
#include "platform/desktop.h"
#include "platform/iflist.h"
#include "platform/login.h"
#include "platform/process.h"

using namespace pages_test;
using settings::Pane;
using window::Room;

namespace {

// Fixture for the Settings page. It opens a window straight on one pane and reads back the live
// `Prefs` and the "prefs.json" file that each change is expected to write at once.
struct Settings : Pages {
  // Sets the room and the pane, then calls `notify` before `frame`, so the first frame is drawn
  // with the chosen pane. When `firewall` is false, a stored Firewall pane is replaced by General,
  // as the first test checks.
  std::unique_ptr<TestWindow> pane(Pane p, bool firewall = false, fw::Size size = {1000, 680}) {
    auto w = open(size, firewall);
    view->go(Room::Settings);
    view->pane = p;
    view->notify();
    w->frame();
    return w;
  }
  // Draws a frame first so that the text reflects any change made since the last frame. `texts`
  // joins the visible strings with "|", as the expected strings show.
  std::string text_of(TestWindow& w, const fw::ElementId& id) {
    w.frame();
    return texts(w.window().find(id));
  }
  const Prefs& prefs() { return t.app.global<Prefs>(); }
  // Reads the file from disk, not the global, so a check against it proves that the save already
  // happened.
  std::string saved() { return testkit::read_file(home.data() + "/prefs.json"); }
};

// One interface record of the kernel's list: header, then the name record.
std::string record(std::string_view name, uint32_t flags, uint64_t in, uint64_t out) {
  namespace f = platform::iflist;
  // The buffer is zero-filled and sized exactly to the header, the fixed part of the name record
  // and the name, with nothing after the name. The name record begins at offset `HEADER`.
  std::string m(f::HEADER + f::NAME + name.size(), '\0');
  // Copies the raw bytes of `v` at an offset. The argument's type sets the width written, which is
  // why the callers cast to `uint16_t` and `uint8_t`.
  auto put = [&](size_t at, auto v) { std::memcpy(m.data() + at, &v, sizeof v); };
  // The length field holds the whole record's size, so a reader can step from one record to the
  // next in a concatenated list.
  put(f::LENGTH, static_cast<uint16_t>(m.size()));
  put(f::TYPE, f::INFO2);
  put(f::FLAGS, flags);
  put(f::IBYTES, in);
  put(f::OBYTES, out);
  put(f::HEADER + f::NAME_LENGTH, static_cast<uint8_t>(name.size()));
  std::memcpy(m.data() + f::HEADER + f::NAME, name.data(), name.size());
  return m;
}

// Serves fixed bytes in two calls. With a null buffer it reports the full size needed; with a
// buffer it copies at most `*size` bytes and reports how many it copied. Every call returns 0.
struct FixedList final : platform::InterfaceList {
  std::string bytes;
  int read(void* buffer, size_t* size) override {
    if (buffer) std::memcpy(buffer, bytes.data(), std::min(*size, bytes.size()));
    *size = buffer ? std::min(*size, bytes.size()) : bytes.size();
    return 0;
  }
};

// For each firewall setting, checks that the pane rows stack top to bottom in `PANES` order and
// that the Firewall row takes no width without the filter. That gives 6 rows with the firewall and
// 5 without. It also checks that a stored Firewall pane falls back to General.
TEST_F(Settings, ThePaneListAndAStoredFirewallPaneWithoutTheFilter) {
  for (bool firewall : {false, true}) {
    auto w = pane(Pane::Firewall, firewall);
    size_t shown = 0;
    float y = 0;
    for (const auto& e : settings::PANES) {
      fw::Bounds b = w->bounds(fw::ElementId("pane", static_cast<int64_t>(e.pane)));
      if (b.size.width == 0) continue;
      ++shown;
      EXPECT_GT(b.top(), y) << e.label;
      y = b.top();
    }
    EXPECT_EQ(shown, firewall ? 6u : 5u);
    EXPECT_EQ(view->pane, firewall ? Pane::Firewall : Pane::General);
    EXPECT_EQ(w->bounds("settings-panes").size.width, 170);
    // Drops the view so the next iteration's `open` starts from a fresh one.
    view.reset();
  }
}

TEST_F(Settings, AClickOnAPaneShowsItAndEndsARename) {
  networks(1, false);
  auto w = pane(Pane::Networks);
  view->start_rename("net0", "Net 0", w->window());
  w->click(fw::ElementId("pane", static_cast<int64_t>(Pane::Alerts)));
  EXPECT_EQ(view->pane, Pane::Alerts);
  EXPECT_FALSE(view->renaming);
  // The pane's text begins with its heading, so a match at position 0 shows that the Alerts pane
  // is the one drawn.
  EXPECT_EQ(text_of(*w, "settings-pane").find("Alerts|"), 0u);
}

// Table of stepper clicks. Each case seeds `Prefs`, clicks the button keyed by the stepper id and
// the step sign, then checks the value, the shown text and the saved JSON. Both ends wrap:
// `test_every` 24 +1 gives Off, Off -1 gives 24 hours, and `alert_mins` 60 +1 gives 1. A value not
// in the list, such as 7 minutes, steps to the next listed one, 2.
TEST_F(Settings, EachStepperWrapsAndSavesAtOnce) {
  struct Case {
    Pane pane;
    const char* id;
    int step;
    std::function<void(Prefs&)> from;
    std::function<bool(const Prefs&)> want;
    const char* shown;
    const char* json;
  };
  // The For stepper is hidden while `alert_speed` is zero, so every `alert-mins` case first sets a
  // speed.
  auto alerting = [](Prefs& p) { p.alert_speed = 125000; };
  for (const auto& c : std::vector<Case>{
           {Pane::Connection, "host", 1, [](Prefs& p) { p.host = "10.0.0.1"; },
            [](const Prefs& p) { return p.host == "8.8.8.8"; }, "Ping host|8.8.8.8|", "\"host\":\"8.8.8.8\""},
           {Pane::Connection, "host", -1, [](Prefs& p) { p.host = "10.0.0.1"; },
            [](const Prefs& p) { return p.host.empty(); }, "Ping host|Off|", "\"host\":\"\""},
           {Pane::Connection, "host", -1, [](Prefs&) {}, [](const Prefs& p) { return p.host.empty(); },
            "Ping host|Off|", "\"host\":\"\""},
           {Pane::Connection, "host", 1, [](Prefs& p) { p.host.clear(); },
            [](const Prefs& p) { return p.host == "1.1.1.1"; }, "Ping host|1.1.1.1|", "\"host\":\"1.1.1.1\""},
           {Pane::Connection, "test-every", 1, [](Prefs& p) { p.test_every = 24; },
            [](const Prefs& p) { return p.test_every == 0; }, "Speed test|Off|", "\"test_every\":0"},
           {Pane::Connection, "test-every", -1, [](Prefs&) {}, [](const Prefs& p) { return p.test_every == 24; },
            "Speed test|Every 24 hours|", "\"test_every\":24"},
           {Pane::Connection, "test-every", 1, [](Prefs&) {}, [](const Prefs& p) { return p.test_every == 1; },
            "Speed test|Every hour|", "\"test_every\":1"},
           {Pane::Alerts, "alert-speed", 1, [](Prefs& p) { p.alert_speed = 62500000; },
            [](const Prefs& p) { return p.alert_speed == 0; }, "Alert over|Off|", "\"alert_speed\":0"},
           {Pane::Alerts, "alert-speed", -1, [](Prefs&) {}, [](const Prefs& p) { return p.alert_speed == 62500000; },
            "Alert over|62.5 MB/s|", "\"alert_speed\":62500000"},
           {Pane::Alerts, "alert-mins", 1, [&](Prefs& p) { alerting(p), p.alert_mins = 60; },
            [](const Prefs& p) { return p.alert_mins == 1; }, "For|1 min|", "\"alert_mins\":1"},
           {Pane::Alerts, "alert-mins", -1, [&](Prefs& p) { alerting(p), p.alert_mins = 1; },
            [](const Prefs& p) { return p.alert_mins == 60; }, "For|60 min|", "\"alert_mins\":60"},
           {Pane::Alerts, "alert-mins", 1, [&](Prefs& p) { alerting(p), p.alert_mins = 7; },
            [](const Prefs& p) { return p.alert_mins == 2; }, "For|2 min|", "\"alert_mins\":2"},
       }) {
    // Each case starts from default prefs and sets them before opening the pane, so the view reads
    // the seeded values.
    Prefs start;
    c.from(start);
    t.app.set_global(start);
    auto w = pane(c.pane);
    w->click(fw::ElementId(c.id, c.step));
    // Labels a failure as, for example, "host +1"; the `{:+}` format keeps the sign on positive
    // steps.
    std::string where = fmt::format("{} {:+}", c.id, c.step);
    EXPECT_TRUE(c.want(prefs())) << where;
    EXPECT_NE(text_of(*w, "settings-pane").find(c.shown), std::string::npos) << where;
    EXPECT_NE(saved().find(c.json), std::string::npos) << where << " " << saved();
    view.reset();
  }
}

// `alert_mins` 30 survives while the row is hidden. `alert-speed` +1 from Off gives 125 kB/s, and
// the row comes back showing 30 min. Resetting to default prefs and notifying hides it again.
TEST_F(Settings, TheForStepperHidesWithoutAnAlertSpeedAndKeepsItsValue) {
  Prefs p;
  p.alert_mins = 30;
  t.app.set_global(p);
  auto w = pane(Pane::Alerts);
  // A width of 0 means the element was not laid out at all.
  EXPECT_EQ(w->bounds(fw::ElementId("alert-mins", 1)).size.width, 0);
  w->click(fw::ElementId("alert-speed", 1));
  EXPECT_NE(text_of(*w, "settings-pane").find("Alert over|125 kB/s|For|30 min|"), std::string::npos);
  t.app.set_global(Prefs{});
  view->notify();
  EXPECT_EQ(text_of(*w, "settings-pane").find("For|"), std::string::npos);
}

// Four adapters are listed, but the cases show the stepper cycling only through All, eth0 and
// wlan0. From All, +1 gives eth0 and -1 gives wlan0; from wlan0, +1 returns to All. A stored name
// missing from the list ("gone") is shown as is and steps as All does.
TEST_F(Settings, TheAdapterListAndAVanishedAdapter) {
  FixedList list;
  list.bytes = record("wlan0", 0x1, 7000, 300) + record("lo", 0x9, 50, 50) + record("eth0", 0x1, 1000, 200) +
               record("docker0", 0x1, 0, 0);
  // Installs `list` as the interface source for this scope.
  platform::ScopedInterfaceList scoped(list);
  struct Case {
    std::optional<std::string> from;
    int step;
    std::optional<std::string> want;
    net::Bytes base;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 1, "eth0", {1000, 200}},
                                         {std::nullopt, -1, "wlan0", {7000, 300}},
                                         {"wlan0", 1, std::nullopt, {8000, 500}},
                                         {"gone", 1, "eth0", {1000, 200}},
                                         {"gone", -1, "wlan0", {7000, 300}}}) {
    Prefs p;
    p.adapter = c.from;
    t.app.set_global(p);
    // Clears usage so that `last` afterwards can only be the baseline the click set.
    t.app.set_global(net::Usage{});
    auto w = pane(Pane::Connection);
    EXPECT_NE(text_of(*w, "settings-pane").find(fmt::format("Adapter|{}|", c.from.value_or("All"))),
              std::string::npos);
    w->click(fw::ElementId("adapter", c.step));
    EXPECT_EQ(prefs().adapter, c.want) << c.from.value_or("All") << " " << c.step;
    EXPECT_EQ(store::read<Prefs>(home.data() + "/prefs.json")->adapter, c.want);
    // The tick counts on from the new adapter's counters.
    EXPECT_EQ(t.app.global<net::Usage>().last, c.base);
    view.reset();
  }
}

// `bits` also sets the process-wide `net::BITS` flag, and a second click clears it. `alerts`
// starts on, so one click turns it off. The file read back equals the whole `Prefs` after three
// toggles.
TEST_F(Settings, TogglesFlipTheirSettingAndSaveIt) {
  auto w = pane(Pane::Connection);
  w->click("bits");
  EXPECT_TRUE(prefs().bits);
  EXPECT_TRUE(net::BITS.load());
  w->click("router");
  EXPECT_TRUE(prefs().router);
  w->click("alerts");
  EXPECT_FALSE(prefs().alerts);
  EXPECT_EQ(*store::read<Prefs>(home.data() + "/prefs.json"), prefs());
  w->click("bits");
  EXPECT_FALSE(net::BITS.load());

  // A second window on the General pane, opened while the first is still alive.
  auto g = pane(Pane::General);
  g->click("menu_bar");
  EXPECT_FALSE(prefs().menu_bar);
  EXPECT_NE(saved().find("\"menu_bar\":false"), std::string::npos);
}

// The words name this desktop's tray and the question's own buttons.
TEST_F(Settings, TheWordsNameTheTrayAndTheButtons) {
  for (auto [p, words] : std::vector<std::pair<Pane, std::string>>{
           {Pane::General, "Start in the tray only"},
           {Pane::Firewall, "They wait for your Allow or Block in Firewall, the tray and a notification."}}) {
    // Both panes are opened with the firewall on so that the Firewall pane is available.
    auto w = pane(p, true);
    std::string s = text_of(*w, "settings-pane");
    EXPECT_NE(s.find(words), std::string::npos) << s;
    EXPECT_EQ(s.find("menu bar"), std::string::npos) << s;
  }
}

// The `ASSERT` guards the starting state: if an entry already existed, the first click would
// remove it and every later check would be inverted.
TEST_F(Settings, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
  auto w = pane(Pane::General);
  ASSERT_FALSE(desktop::opens_at_login());
  w->click("login");
  EXPECT_TRUE(desktop::opens_at_login());
  EXPECT_TRUE(testkit::exists(*desktop::agent()));
  // Redraws between the clicks so the second click lands on the toggle as now laid out.
  w->frame();
  w->click("login");
  EXPECT_FALSE(desktop::opens_at_login());
}

TEST_F(Settings, TheAlertsPaneSaysWhenNotificationsCannotBeShown) {
  // Installs a recording notifier for the test's scope. Setting `reaching` false makes it report
  // that notifications cannot be shown.
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier scoped(notes);
  auto w = pane(Pane::Alerts);
  EXPECT_EQ(w->bounds("no-notifications").size.width, 0);
  notes.reaching = false;
  // The note appears only after the view is notified and a frame is drawn.
  view->notify();
  w->frame();
  EXPECT_GT(w->bounds("no-notifications").size.width, 0);
  EXPECT_NE(text_of(*w, "no-notifications").find("can't be shown on this desktop"), std::string::npos);
}

// Export runs on the background queue, so each click is followed by `wait_idle`. The first export
// creates the missing Downloads folder, writes the CSV, shows the file and notifies nothing. The
// second meets a folder at the file's path: it notifies the OS error text and shows no further
// file.
TEST_F(Settings, ExportWritesTheLogAndShowsTheFileOrNotifiesTheFailure) {
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier scoped(notes);
  desktop::RecordingFileManager files;
  desktop::ScopedFileManager scoped_files(files);
  // One day of 1200 down and 34 up, with no network, gives the single row "All,1200,34".
  log().days[std::string(TODAY)] = day_of(1200, 34);
  std::string path = home.path() + "/Downloads/Purlow usage 2026-03-11.csv";
  auto w = pane(Pane::General);

  w->click("export");  // no Downloads folder yet: it is made
  t.bg.wait_idle();
  EXPECT_EQ(testkit::read_file(path), "date,app,download,upload\n2026-03-11,All,1200,34\n");
  EXPECT_EQ(files.shown(), (std::vector<std::string>{path}));
  EXPECT_TRUE(notes.bodies().empty());

  std::filesystem::remove(path);
  // A directory at the exact file path makes the write fail.
  std::filesystem::create_directories(path);  // a folder where the file would go
  w->click("export");
  t.bg.wait_idle();
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"Couldn't export usage to " + home.path() + "/Downloads. Is a directory"}));
  EXPECT_EQ(files.shown().size(), 1u);
}

// With no networks, the empty note and a count of 0 show even while a search is typed. With three
// networks, blank or all-space searches list all of them, and a key fragment matches regardless of
// case. "CAFÉ" finds Café, so case folding covers non-ASCII letters, and the count stays at 3
// whatever is searched.
TEST_F(Settings, TheNetworksPaneSearchesByNameOrKey) {
  auto w = pane(Pane::Networks);
  view->networks_search->model.set_text("net");
  EXPECT_EQ(text_of(*w, "settings-pane"), "Networks||Networks · 0|No network recognised yet|");

  Networks known;
  known.map["a4:91:b1:00:00:01"] = Network{"Home", "Wi-Fi", false};
  known.map["a4:91:b1:00:00:02"] = Network{"Café", "Wi-Fi", false};
  known.map["10.0.0.1@eth0"] = Network{"Office", "Ethernet", false};
  t.app.set_global(known);
  t.app.set_global(Current{"10.0.0.1@eth0"});
  log().days[std::string(TODAY)] = day_of(5000000, 0, "a4:91:b1:00:00:02");
  struct Case {
    const char* search;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"", "Office|Café|Home|"},
                                         {"   ", "Office|Café|Home|"},
                                         {"B1:00:00:01", "Home|"},
                                         {"CAFÉ", "Café|"},
                                         {"zzz", "No network matches|"}}) {
    view->networks_search->model.set_text(c.search);
    view->notify();
    std::string s = text_of(*w, "settings-pane");
    std::string names;
    // Names are collected in a fixed order, so this check tests which networks show, not their
    // order.
    for (std::string n : {"Office", "Café", "Home"})
      if (s.find(n + "|") != std::string::npos) names += n + "|";
    if (s.find("No network matches") != std::string::npos) names = "No network matches|";
    EXPECT_EQ(names, c.want) << c.search;
    EXPECT_NE(s.find("Networks · 3|"), std::string::npos) << c.search;
  }
  view->networks_search->model.set_text("");
  view->notify();
  std::string s = text_of(*w, "settings-pane");
  // The current network's row adds "connected" and its key. Café's row shows the 5 MB of today's
  // log.
  EXPECT_NE(s.find("Office|Ethernet · 0 B this month · connected|10.0.0.1@eth0|"), std::string::npos) << s;
  EXPECT_NE(s.find("Café|Wi-Fi · 5 MB this month|"), std::string::npos) << s;
}

TEST_F(Settings, EscapeInTheSearchFieldEmptiesIt) {
  networks(2, false);
  auto w = pane(Pane::Networks);
  view->networks_search->model.set_text("zzz");
  // The search field must hold focus for Escape to reach it.
  w->window().focus(view->networks_search->focus_handle);
  view->notify();
  EXPECT_NE(text_of(*w, "settings-pane").find("No network matches"), std::string::npos);
  EXPECT_TRUE(w->window().key_down("escape"));
  EXPECT_EQ(view->networks_search->model.content(), "");
  EXPECT_NE(text_of(*w, "settings-pane").find("Net 1|"), std::string::npos);
}

TEST_F(Settings, EnterInTheRenameFieldSavesAndEscapeCancels) {
  networks(1, false);
  auto w = pane(Pane::Networks);
  // Starts a rename on row 0. The frame lays out the field so the keys reach it.
  w->click(fw::ElementId("rename-edit", 0));
  w->frame();
  view->rename_field->model.set_text("Attic");
  EXPECT_TRUE(w->window().key_down("escape"));
  EXPECT_FALSE(view->renaming);
  // After Escape, the global still holds the old name.
  EXPECT_EQ(t.app.global<Networks>().map.at("net0").name, "Net 0");
  w->click(fw::ElementId("rename-edit", 0));
  w->frame();
  view->rename_field->model.set_text("Attic");
  EXPECT_TRUE(w->window().key_down("enter"));
  // Enter saves through to disk, as the check on `Networks::load` shows.
  EXPECT_EQ(Networks::load().map.at("net0").name, "Attic");
}

TEST_F(Settings, RenamingANetworkByClicksSavesTheTrimmedName) {
  networks(2, false);
  auto w = pane(Pane::Networks);
  w->click(fw::ElementId("rename-edit", 1));
  EXPECT_EQ(view->renaming, "net1");
  EXPECT_EQ(view->rename_field->model.content(), "Net 1");
  w->frame();
  EXPECT_GT(w->bounds(fw::ElementId("rename-save", 1)).size.width, 0);

  // A name that is blank after trimming ends the rename and keeps the old name.
  view->rename_field->model.set_text("   ");  // blank: the old name stays
  w->click(fw::ElementId("rename-save", 1));
  EXPECT_FALSE(view->renaming);
  EXPECT_EQ(t.app.global<Networks>().map.at("net1").name, "Net 1");

  w->click(fw::ElementId("rename-edit", 1));
  view->rename_field->model.set_text("  Garden shed ");
  w->click(fw::ElementId("rename-save", 1));
  EXPECT_EQ(t.app.global<Networks>().map.at("net1").name, "Garden shed");
  EXPECT_EQ(Networks::load().map.at("net1").name, "Garden shed");
  EXPECT_NE(text_of(*w, "settings-pane").find("Garden shed|"), std::string::npos);
}

// "Forget" asks first; "Keep" takes the place of the button just clicked, so
// a double click forgets nothing. The network in use says it comes back.
TEST_F(Settings, ForgettingANetworkAsksFirstThenRemovesItAndSaves) {
  // Three networks with one current, which is listed first at index 0.
  networks(3, true);
  auto w = pane(Pane::Networks);
  fw::Bounds b = w->bounds(fw::ElementId("forget", 1));
  // The centre of the Forget button, taken before the click. After the click the Keep button must
  // cover this point and Yes must not, so a double click lands on Keep.
  fw::Point clicked{b.left() + b.size.width / 2, b.top() + b.size.height / 2};
  w->click(fw::ElementId("forget", 1));
  w->frame();
  EXPECT_EQ(t.app.global<Networks>().map.count("net1"), 1u);
  EXPECT_TRUE(w->bounds(fw::ElementId("forget-no", 1)).contains(clicked));
  EXPECT_FALSE(w->bounds(fw::ElementId("forget-yes", 1)).contains(clicked));
  w->click(fw::ElementId("forget-no", 1));
  w->frame();
  EXPECT_EQ(t.app.global<Networks>().map.count("net1"), 1u);
  EXPECT_GT(w->bounds(fw::ElementId("forget", 1)).size.width, 0);

  w->click(fw::ElementId("forget", 1));
  // The confirmation path removes the network from the global and from the file, and the list
  // count drops to 2.
  w->click(fw::ElementId("forget-yes", 1));
  EXPECT_EQ(t.app.global<Networks>().map.count("net1"), 0u);
  EXPECT_EQ(Networks::load().map.size(), 2u);
  EXPECT_EQ(Networks::load().map.count("net1"), 0u);
  std::string s = text_of(*w, "settings-pane");
  EXPECT_NE(s.find("Networks · 2|"), std::string::npos) << s;
  EXPECT_EQ(s.find("Net 1|"), std::string::npos) << s;

  w->click(fw::ElementId("forget", 0));  // the network in use, listed first
  EXPECT_NE(text_of(*w, "settings-pane").find("It is in use, so it comes back as a new network."), std::string::npos);
}

// The pane first shows the empty note. After two networks are added, the metered heading matches
// the `ask` row's width and the checkboxes share a left edge. Each metered click saves at once,
// and `ask` flips `Firewall::ask_known`.
TEST_F(Settings, TheFirewallPaneFlipsMeteredAndAsking) {
  auto w = pane(Pane::Firewall, true);
  EXPECT_NE(text_of(*w, "settings-pane").find("No network recognised yet"), std::string::npos);
  networks(2, false);
  w->frame();
  // The heading spans the pane as the toggle's row does; the boxes line up.
  EXPECT_EQ(w->bounds("metered-head").size.width, w->bounds("ask").size.width);
  // The left edge of the element's first child, the box drawn in the row.
  auto box = [&](const fw::ElementId& id) { return w->window().find(id)->children[0].node().bounds.left(); };
  EXPECT_EQ(box({"metered", 0}), box("ask"));
  w->click(fw::ElementId("metered", 1));
  EXPECT_TRUE(t.app.global<Networks>().map.at("net1").metered);
  EXPECT_TRUE(Networks::load().map.at("net1").metered);
  w->frame();
  w->click(fw::ElementId("metered", 1));
  EXPECT_FALSE(Networks::load().map.at("net1").metered);

  EXPECT_FALSE(t.app.global<Firewall>().ask_known);
  w->click("ask");
  EXPECT_TRUE(t.app.global<Firewall>().ask_known);
}

TEST_F(Settings, TheDesktopTestsClickPointsChangeThePingHost) {
  auto w = open();
  // The desktop test clicks the real window at these points.
  EXPECT_TRUE(w->bounds("Settings").contains({60, 221}));
  w->click("Settings");
  w->frame();
  EXPECT_TRUE(w->bounds(fw::ElementId("pane", static_cast<int64_t>(Pane::Connection))).contains({260, 151}));
  w->click(fw::ElementId("pane", static_cast<int64_t>(Pane::Connection)));
  w->frame();
  EXPECT_TRUE(w->bounds(fw::ElementId("host", 1)).contains({690, 130}));
  w->click(fw::ElementId("host", 1));
  EXPECT_NE(saved().find("\"host\":\"8.8.8.8\""), std::string::npos) << saved();
}

TEST_F(Settings, TheDesktopTestsClickPointsTurnOnOpenAtLogin) {
  auto w = open();
  // The desktop test clicks the real window at the Settings row (held above)
  // and then here, on the General pane that Settings opens with.
  w->click("Settings");
  w->frame();
  // Settings opens on General, so `login` is reachable without choosing a pane.
  EXPECT_TRUE(w->bounds("login").contains({940, 126}));
  w->click("login");
  EXPECT_TRUE(desktop::opens_at_login());
}

TEST_F(Settings, PngsOfEveryPaneInBothPalettes) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  // Ten networks with usage falling from 10,000,000 for net0 to 1,000,000 for net9, a plan, and an
  // alert speed. The alert speed keeps the For row visible in the Alerts image.
  networks(10, true);
  for (size_t i = 0; i < 10; ++i) log().days[std::string(TODAY)].networks["net" + std::to_string(i)][9] = {1000000 * (10 - i), 0};
  Plan plan;
  plan.cap_gb = 50;
  plan.reset_day = 5;
  plan.free_from = 1;
  plan.free_to = 6;
  t.app.set_global(plan);
  Prefs p;
  p.alert_speed = 1250000;
  t.app.set_global(p);
  for (const auto& e : settings::PANES) {
    for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
      auto w = pane(e.pane, true);
      w->window().set_appearance(a);
      // Drawn at scale 2. The file name is "settings-", the pane label with spaces turned to
      // dashes, and "-light" or "-dark".
      QImage img = w->frame(2);
      std::string name = fmt::format("settings-{}-{}", e.label, a == fw::Appearance::Dark ? "dark" : "light");
      std::replace(name.begin(), name.end(), ' ', '-');
      EXPECT_TRUE(fw::harness::save_png(img, dir + "/" + name + ".png"));
      view.reset();
    }
  }
}

}  // namespace
