// PNGs of the Firewall page's three tabs, with a populated firewall and an
// empty one, in both palettes, checked to keep every box inside the content.
#include <QImage>
#include <filesystem>

#include "firewall_fixture.h"

using namespace firewall_test;

namespace {

using Pngs = FirewallPage;

// Fills the fixture's log and globals so every tab has rows to draw: twelve days of traffic for
// fourteen apps with ten hosts each, five rules, a three-entry catalog, two lists, and a filter
// that is On with two apps waiting.
void populate(Pngs& f) {
  f.networks(2, true);
  for (int64_t d = 0; d < 12; ++d) {
    store::Day& day = f.log().days[store::date(d)];
    for (size_t i = 0; i < 14; ++i) {
      // The array holds exactly fourteen names, one per pass of the loop above, so index i always
      // selects a name.
      std::string app = fmt::format("{}", std::array{"Safari", "Mail", "Slack", "Spotify", "zoom.us", "Dropbox", "curl",
                                                     "Music", "Photos", "Xcode", "Figma", "Notion", "git", "ssh"}[i]);
      // Traffic falls with the app's rank and grows slightly by day: for i = 3 and d = 2 this
      // gives 40,000,000 / 4 + 2,000 = 10,002,000 bytes, and the second figure is a fifth of that,
      // 2,000,400.
      uint64_t bytes = 40'000'000 / (i + 1) + 1000 * static_cast<uint64_t>(d);
      day.apps[app] = {bytes, bytes / 5};
      for (size_t j = 0; j < 10; ++j)
        day.hosts[app][fmt::format("cdn{}.{}.example", j, i)] = {bytes / (j + 2), bytes / (10 * (j + 2))};
    }
    // A host named outside the cdn pattern gives Safari's tree one row that differs from the
    // generated ones.
    day.hosts["Safari"]["Local network"] = {5000, 100};
    day.blocked["Slack"] = 3;
  }
  // The Firewall and filter globals are changed through update_global, so the page reads them as
  // it would in the app.
  f.t.app.update_global<Firewall>([](Firewall& fw, fw::App&) {
    fw.rules = {Rule::block("Slack", std::nullopt, When{}),
                Rule::block("Safari", std::string("cdn1.0.example"), When{}),
                {"Mail", std::nullopt, true, When{}, std::nullopt},
                Rule::block("Spotify", std::nullopt, When{When::Metered{}}),
                {"zoom.us", std::nullopt, false, When{}, int64_t{2000000000}}};
    fw.catalog = {{"EasyList", "https://lists.example/easylist.txt", "ads"},
                  {"EasyPrivacy", "https://lists.example/easyprivacy.txt", "privacy"},
                  {"Malware domains", "https://lists.example/malware.txt", "security"}};
    fw.lists = {{"https://lists.example/easylist.txt", 48213, 1773187200, false},
                {"https://my.example/hosts.txt", 0, 0, true}};
  });
  // State On and two asks put the page in its filtering layout with waiting apps, which the shots
  // below rely on.
  f.t.app.update_global<filter::Filter>([](filter::Filter& fl, fw::App&) {
    fl.state = filter::FilterState::On;
    fl.asks = {{0, "Figma", "api.figma.example"}, {0, "Notion", "notion.example"}};
  });
}

// Walks the node tree recursively and checks only nodes with an id and a positive width. Each
// node's left and right edges must fall within the area, with half a pixel of slack for rounding.
// Vertical edges are not checked, so content may scroll below the area.
void expect_inside(const fw::Node& n, fw::Bounds area, const std::string& where) {
  if (n.id && n.bounds.size.width > 0) {
    EXPECT_GE(n.bounds.left(), area.left() - 0.5f) << where << " " << n.id->text();
    EXPECT_LE(n.bounds.right(), area.right() + 0.5f) << where << " " << n.id->text();
  }
  for (auto& c : n.children) expect_inside(c.node(), area, where);
}

// The empty pass must run first: populate is called once, when full turns true, and nothing resets
// the fixture afterwards, so every later shot sees the populated data. This gives 2 × 3 × 2 = 12
// PNGs.
TEST_F(Pngs, EachTabPopulatedAndEmptyInBothPalettes) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  for (bool full : {false, true}) {
    if (full) populate(*this);
    for (auto tab : {firewall::Tab::Apps, firewall::Tab::Rules, firewall::Tab::Blocklists}) {
      for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
        // Each shot gets a new page. The tab, the Safari expansion and the palette are set on it,
        // then refresh is called before the frame at scale 2 is taken.
        auto* w = page({1100, 900});
        view->tab = tab;
        if (full && tab == firewall::Tab::Apps) view->tree_expanded.insert("Safari");
        w->window().set_appearance(a);
        w->window().refresh();
        QImage img = w->frame(2);
        // The file name encodes the tab's numeric value, the fill and the palette, so every shot
        // in the loop writes to its own file.
        std::string where = fmt::format("firewall-{}-{}-{}", static_cast<int>(tab), full ? "full" : "empty",
                                        a == fw::Appearance::Dark ? "dark" : "light");
        EXPECT_TRUE(fw::harness::save_png(img, dir + "/" + where + ".png"));
        expect_inside(*w->window().find("content"), w->bounds("content"), where);
      }
    }
  }
}

// Joined lists the filter could not take: the tab says so under its header,
// in both palettes.
TEST_F(Pngs, TheBlocklistsTabWithListsTooLargeForTheFilter) {
  // Starts from the populated state and replaces the lists with two large ones, the held count and
  // a refused figure, so the Blocklists tab shows its too-large sentence.
  populate(*this);
  t.app.update_global<Firewall>([](Firewall& fw, fw::App&) {
    fw.lists = {{"https://lists.example/easylist.txt", 1'800'000, 1773187200, false},
                {"https://my.example/hosts.txt", 1'200'000, 1773187200, true}};
    fw.held = 48213;
    fw.refused = Firewall::Refused{3'000'000, 70'888'876};
  });
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
    auto* w = page({1100, 900});
    view->tab = firewall::Tab::Blocklists;
    w->window().set_appearance(a);
    w->window().refresh();
    QImage img = w->frame(2);
    std::string where = fmt::format("firewall-lists-too-large-{}", a == fw::Appearance::Dark ? "dark" : "light");
    EXPECT_TRUE(fw::harness::save_png(img, dir + "/" + where + ".png"));
    expect_inside(*w->window().find("content"), w->bounds("content"), where);
    // The sentence sits under the header's count, above the topic chips.
    EXPECT_GT(w->bounds("list-too-large").top(), w->bounds("list-refresh").top()) << where;
    EXPECT_LT(w->bounds("list-too-large").bottom(), w->bounds({"topic", 0}).top()) << where;
  }
}

// The first shot inspects Slack with the filter in Approve. The inner loop replaces w with pages
// of width 1000 and 800 at height 680 and picks an app far down the tree.
TEST_F(Pngs, TheInspectorAndTheNarrowLayout) {
  populate(*this);
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
    auto* w = page({1000, 1100});
    view->inspected = "Slack";
    // The filter global persists across palettes, so setting Approve inside the loop only repeats
    // the same value.
    t.app.update_global<filter::Filter>([](filter::Filter& fl, fw::App&) { fl.state = filter::FilterState::Approve; });
    w->window().set_appearance(a);
    w->window().refresh();
    std::string where = fmt::format("firewall-inspector-{}", a == fw::Appearance::Dark ? "dark" : "light");
    EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + "/" + where + ".png"));
    expect_inside(*w->window().find("content"), w->bounds("content"), where);
    // Chosen down the tree of the default window, and of a narrower one.
    for (float width : {1000.0f, 800.0f}) {
      w = page({width, 680});
      w->window().set_appearance(a);
      view->tree_expanded.insert("Safari");
      // Scrolls 420 down at a point inside the page so that a row near the bottom of the expanded
      // tree can be clicked; draw_until_still lets the scroll settle first.
      w->window().scroll({width - 100, 400}, {0, 420});
      draw_until_still(*w);
      // Index 9 is the tenth app row; the test then requires the inspector to be scrolled into
      // view despite being chosen so far down.
      w->click({"fw-app", 9});
      draw_until_still(*w);
      where = fmt::format("firewall-inspector-down-{}-{}", width, a == fw::Appearance::Dark ? "dark" : "light");
      EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + "/" + where + ".png"));
      EXPECT_TRUE(in_view(*w, "inspector")) << where;
      expect_inside(*w->window().find("content"), w->bounds("content"), where);
    }
  }
}

TEST_F(Pngs, TheServiceStatesAHeldAppAndAFailingList) {
  populate(*this);
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  struct Shot {
    const char* name;
    filter::FilterState state;
    std::optional<bool> asked;
    const char* inspected;  // or nullptr
    firewall::Tab tab;
  };
  // Each shot sets the filter state, the asked flag, the inspected app and the tab, and each is
  // drawn in both palettes, giving ten PNGs.
  const Shot shots[] = {
      {"stopped", filter::FilterState::Stopped, std::nullopt, nullptr, firewall::Tab::Apps},
      {"absent", filter::FilterState::Absent, std::nullopt, nullptr, firewall::Tab::Apps},
      {"error-off", filter::FilterState::Error, false, nullptr, firewall::Tab::Apps},
      {"held", filter::FilterState::On, std::nullopt, "Figma", firewall::Tab::Apps},
      {"failing-list", filter::FilterState::On, std::nullopt, nullptr, firewall::Tab::Blocklists},
  };
  // The two added lists carry a fifth field, unlike the lists set by populate; one of them has a
  // size of zero.
  t.app.update_global<Firewall>([](Firewall& fw, fw::App&) {
    fw.lists.push_back({"https://lists.example/easyprivacy.txt", 1200, 1773000000, false, 1773187200});
    fw.lists.push_back({"https://lists.example/malware.txt", 0, 0, false, 1773187200});
    fw.held = 49413;
  });
  for (const Shot& s : shots) {
    // Every field is rewritten on each shot, so an Error shot's detail or asked value does not
    // carry over into the next shot.
    t.app.update_global<filter::Filter>([&](filter::Filter& fl, fw::App&) {
      fl.state = s.state;
      fl.asked = s.asked;
      fl.detail = s.state == filter::FilterState::Error ? "The filter service is not running." : "";
    });
    for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
      auto* w = page({1100, 900});
      view->tab = s.tab;
      if (s.inspected) view->inspected = s.inspected;
      w->window().set_appearance(a);
      w->window().refresh();
      std::string where = fmt::format("firewall-{}-{}", s.name, a == fw::Appearance::Dark ? "dark" : "light");
      EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + "/" + where + ".png"));
      expect_inside(*w->window().find("content"), w->bounds("content"), where);
    }
  }
}

// A waiting app's row in the default window, a paused app, a catalog that
// failed and the questions beside their answers, at 1x and 2x.
TEST_F(Pngs, AWaitingRowAPauseAndAFailedCatalog) {
  // Empties the catalog, sets a catalog problem and replaces the asks with Slack and Notion, so
  // the waiting rows and the failed catalog are drawn together.
  populate(*this);
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  t.app.update_global<Firewall>([](Firewall& fw, fw::App&) {
    fw.catalog.clear();
    fw.catalog_problem = "it could not be downloaded; check the network connection";
  });
  t.app.update_global<filter::Filter>([](filter::Filter& fl, fw::App&) {
    fl.asks = {{0, "Slack", "slack.example"}, {0, "Notion", "notion.example"}};
  });
  struct Shot {
    const char* name;
    float width;
    firewall::Tab tab;
    const char* inspected;  // or nullptr
  };
  // Three widths of the waiting row (760, 1000 and 1280) check how its layout narrows and widens.
  const Shot shots[] = {{"waiting-row", 1000, firewall::Tab::Apps, nullptr},
                        {"waiting-narrow", 760, firewall::Tab::Apps, nullptr},
                        {"waiting-wide", 1280, firewall::Tab::Apps, nullptr},
                        {"paused", 1000, firewall::Tab::Apps, "zoom.us"},
                        {"catalog-failed", 1000, firewall::Tab::Blocklists, nullptr}};
  // 5 shots × 2 palettes × 2 scales gives 20 PNGs. frame takes the scale, so for example the
  // paused shot in dark at 2 is saved as firewall-paused-dark-2x.png.
  for (const Shot& s : shots)
    for (auto a : {fw::Appearance::Light, fw::Appearance::Dark})
      for (float scale : {1.f, 2.f}) {
        auto* w = page({s.width, 900});
        view->tab = s.tab;
        if (s.inspected) view->inspected = s.inspected;
        w->window().set_appearance(a);
        w->window().refresh();
        std::string where = fmt::format("firewall-{}-{}-{}x", s.name, a == fw::Appearance::Dark ? "dark" : "light",
                                        static_cast<int>(scale));
        EXPECT_TRUE(fw::harness::save_png(w->frame(scale), dir + "/" + where + ".png"));
        expect_inside(*w->window().find("content"), w->bounds("content"), where);
      }
}

}  // namespace
