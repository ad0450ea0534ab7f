// The data plan's card and pane: the billing outlook on state, the card's
// texts, the pane's steppers by clicks and what they save.
#include <gtest/gtest.h>

#include <filesystem>

#include "pages/plan_view.h"
#include "pages/settings/page.h"
#include "pages_fixture.h"

using namespace pages_test;
using window::Room;

namespace {

// Decimal gigabytes: 10 * GB used against a 10 GB cap reads "Cap reached", and 5 * GB shows as "5
// GB" in the status lines below.
inline constexpr uint64_t GB = 1000000000;

// Sets only the cap and the reset day; every other field keeps Plan's defaults. With the default
// reset day 1 and TODAY on March 11, the period runs from 2026-03-01 to 2026-04-01, as the outlook
// cases show.
Plan capped(uint32_t cap_gb, uint8_t reset_day = 1) {
  Plan p;
  p.cap_gb = cap_gb;
  p.reset_day = reset_day;
  return p;
}

// A Pages fixture with a shortcut to the Data plan pane and readers for the app-wide Plan that the
// pane's clicks change.
struct PlanView : Pages {
  int64_t today() { return *store::parse(TODAY); }
  // Room and pane are set on the view directly, so notify comes before the frame that should draw
  // them.
  std::unique_ptr<TestWindow> pane() {
    auto w = open();
    view->go(Room::Settings);
    view->pane = settings::Pane::DataPlan;
    view->notify();
    w->frame();
    return w;
  }
  // Draws a frame first, so the texts include the result of a click made just before. A missing id
  // gives an empty string.
  std::string text_of(TestWindow& w, const char* id) {
    w.frame();
    return texts(w.window().find(id));
  }
  const Plan& plan() { return t.app.global<Plan>(); }
};

// Worked numbers for the cases. A reset day of 31 falls on Feb 28 in 2026, so 17 days are left and
// 12 have elapsed (Feb 28 plus Mar 1–11), and 10 GB / 17 is 588.2 MB. On the reset day, 1 GB in
// one day reaches 10 GB on the tenth day, Mar 20. In the "passes" case, 5 GB in 11 days is about
// 0.45 GB a day, which reaches 10 GB on day 22, Mar 22. In the "stays under" case, 3 GB in 11 days
// is only about 8.5 GB over 31 days.
TEST_F(PlanView, TheBillingOutlook) {
  struct Case {
    const char* what;
    Plan plan;
    uint64_t used;
    const char* start;
    const char* next;
    int64_t days_left, elapsed;
    std::optional<const char*> runs_out;
    const char* status;
  };
  for (const auto& c : std::vector<Case>{
           {"reset day 31 counts as 28", capped(10, 31), 0, "2026-02-28", "2026-03-28", 17, 12, std::nullopt,
            "10 GB left · 588.2 MB a day for 17 days · resets Mar 28"},
           {"today is the reset day", capped(10, 11), 1 * GB, "2026-03-11", "2026-04-11", 31, 1, "2026-03-20",
            "9 GB left · 290.3 MB a day for 31 days · resets Apr 11"},
           {"used equals the cap", capped(10), 10 * GB, "2026-03-01", "2026-04-01", 21, 11, std::nullopt,
            "Cap reached · resets Apr 1"},
           {"the pace passes the cap", capped(10), 5 * GB, "2026-03-01", "2026-04-01", 21, 11, "2026-03-22",
            "5 GB left · 238.1 MB a day for 21 days · resets Apr 1"},
           {"the pace stays under", capped(10), 3 * GB, "2026-03-01", "2026-04-01", 21, 11, std::nullopt,
            "7 GB left · 333.3 MB a day for 21 days · resets Apr 1"},
       }) {
    // The outlook takes the plan, the bytes used and today's day number. Its dates are compared as
    // keys, so a failure prints a readable day.
    plan::Outlook o = plan::outlook(c.plan, c.used, today());
    EXPECT_EQ(store::key_of(o.start), c.start) << c.what;
    EXPECT_EQ(store::key_of(o.next), c.next) << c.what;
    EXPECT_EQ(o.days_left, c.days_left) << c.what;
    EXPECT_EQ(o.elapsed, c.elapsed) << c.what;
    // Both sides are mapped to optional key strings, so a forecast that should be absent is
    // checked as strictly as one that should be present.
    EXPECT_EQ(o.runs_out ? std::optional(store::key_of(*o.runs_out)) : std::nullopt,
              c.runs_out ? std::optional<std::string>(*c.runs_out) : std::nullopt)
        << c.what;
    EXPECT_EQ(plan::status_line(o), c.status) << c.what;
  }
}

TEST_F(PlanView, TheCardOnlyWithACapAndItsForecast) {
  auto w = open();
  // Before any capped Plan is set, summary yields nothing, which keeps the card off the Overview.
  EXPECT_FALSE(plan::summary(theme::Theme::of(w->window()), t.app));

  networks(1, false);
  Plan p = capped(10);
  p.network = "net0";
  t.app.set_global(p);
  // Only this day lies in the period that starts Mar 1. The 50 GB on Feb 27 must not count, which
  // gives the same 5 GB figures as "the pace passes the cap" above.
  log().days["2026-03-10"] = day_of(5 * GB, 0, "net0");
  log().days["2026-02-27"] = day_of(50 * GB, 0, "net0");  // the period before
  // The card as the Overview places it, on the page's colours.
  fw::harness::TestWindow card(t.app, {600, 200}, [&](fw::Window& win, fw::App& a) {
    // The card is also built alone in a small window on the theme's colours, so its texts and PNGs
    // do not depend on the Overview's layout.
    theme::Theme th = theme::Theme::of(win);
    return fw::div().size_full().flex_col().p(16).bg(th.bg).text_color(th.fg).font(fw::SYSTEM_FONT).text_size(13).child(
        *plan::summary(th, a));
  });
  card.frame();
  // The Overview places it under its header, above the tiles.
  view->go(Room::Overview);
  w->frame();
  const auto* placed = w->window().find("plan-card");
  const auto* bars = w->window().find("ov-bars");
  ASSERT_TRUE(placed && bars);
  // The card must end above the top of the Overview's bars.
  EXPECT_LT(placed->bounds.bottom(), bars->bounds.top());
  std::string s = texts(card.window().find("plan-card"));
  EXPECT_EQ(s,
            "Data plan on Net 0|5 GB|of 10 GB|5 GB left · 238.1 MB a day for 21 days · resets Apr 1|"
            "At this rate the cap runs out around Mar 22|");

  // Light and dark renderings are written to the build directory for a person to look at. The test
  // checks only that each save succeeded.
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
    card.window().set_appearance(a);
    EXPECT_TRUE(fw::harness::save_png(card.frame(2), dir + "/plan-card-" +
                                                         (a == fw::Appearance::Dark ? "dark" : "light") + ".png"));
  }

  p.network = "gone";  // a forgotten network keeps showing its key
  t.app.set_global(p);
  // Refresh so that the next frame rebuilds the standalone card from the changed Plan.
  card.window().refresh();
  card.frame();
  // Position 0 means the card's text starts with this title.
  EXPECT_EQ(texts(card.window().find("plan-card")).find("Data plan on gone|"), 0u);
}

// A cap of 0 shows "Off" and hides the other steppers. One step up gives 1 GB, shows them with
// their defaults and saves to plan.json under the temporary HOME. One step down hides them again.
TEST_F(PlanView, WithoutACapThePaneHasOnlyTheCapStepper) {
  auto w = pane();
  EXPECT_EQ(text_of(*w, "plan-pane"), "Data plan|Cap|Off|");
  w->click(fw::ElementId("cap", 1));
  EXPECT_EQ(plan().cap_gb, 1u);
  std::string s = text_of(*w, "plan-pane");
  EXPECT_NE(s.find("Cap|1 GB|Resets on day|1|Free hours from|00:00|Free hours until|00:00|Network|All networks|"
                   "Count uploads too|Notified at 80% and 100%.|"),
            std::string::npos)
      << s;
  EXPECT_NE(testkit::read_file(home.data() + "/plan.json").find("\"cap_gb\":1"), std::string::npos);
  w->click(fw::ElementId("cap", -1));
  EXPECT_EQ(text_of(*w, "plan-pane"), "Data plan|Cap|Off|");
}

// Each case starts from a 10 GB cap, so every stepper is shown. Stepping up from reset day 31
// lands on 4, and down from 1 lands on 28. Free hours wrap between 23 and 0 and show as HH:00.
// Down from "All networks" reaches the last known network, up from it returns to all networks, and
// up from an unknown key reaches the first network.
TEST_F(PlanView, TheStepperWrapAndWhatTheyShow) {
  networks(2, false);
  struct Case {
    const char* id;
    int step;
    std::function<void(Plan&)> from;
    std::function<bool(const Plan&)> want;
    const char* shown;
  };
  for (const auto& c : std::vector<Case>{
           {"reset", 1, [](Plan& p) { p.reset_day = 31; }, [](const Plan& p) { return p.reset_day == 4; }, "|4|"},
           {"reset", -1, [](Plan& p) { p.reset_day = 1; }, [](const Plan& p) { return p.reset_day == 28; }, "|28|"},
           {"free-from", 1, [](Plan& p) { p.free_from = 23; }, [](const Plan& p) { return p.free_from == 0; }, "from|00:00|"},
           {"free-from", -1, [](Plan& p) { p.free_from = 0; }, [](const Plan& p) { return p.free_from == 23; }, "from|23:00|"},
           {"free-to", -1, [](Plan& p) { p.free_to = 0; }, [](const Plan& p) { return p.free_to == 23; }, "until|23:00|"},
           {"network", -1, [](Plan&) {}, [](const Plan& p) { return p.network == "net1"; }, "Network|Net 1|"},
           {"network", 1, [](Plan& p) { p.network = "net1"; }, [](const Plan& p) { return !p.network; }, "All networks"},
           {"network", 1, [](Plan& p) { p.network = "gone"; }, [](const Plan& p) { return p.network == "net0"; }, "Net 0"},
       }) {
    Plan p = capped(10);
    c.from(p);
    t.app.set_global(p);
    auto w = pane();
    w->click(fw::ElementId(c.id, c.step));
    EXPECT_TRUE(c.want(plan())) << c.id << " " << c.step;
    EXPECT_NE(text_of(*w, "plan-pane").find(c.shown), std::string::npos) << c.id << " " << c.step;
    // After every click, the file on disk must equal the Plan in memory.
    EXPECT_EQ(store::read<Plan>(home.data() + "/plan.json"), plan()) << c.id;
    // Drops the fixture's hold on this case's root view before the next case opens another window.
    view.reset();
  }
}

// A freshly capped Plan counts uploads. One click turns that off both in memory and in the saved
// file.
TEST_F(PlanView, CountUploadsTooFlipsAndSaves) {
  t.app.set_global(capped(5));
  auto w = pane();
  ASSERT_TRUE(plan().upload_counts);
  w->click("upload-counts");
  EXPECT_FALSE(plan().upload_counts);
  EXPECT_FALSE(store::read<Plan>(home.data() + "/plan.json")->upload_counts);
}

}  // namespace
