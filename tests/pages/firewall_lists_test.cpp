// The Blocklists tab with the catalog and the lists served by a loopback
// server: topics, presets, own lists, the address field and its refusals,
// fetching and its failures.
#include "firewall/firewall.h"
#include "firewall_fixture.h"
#include "http_server.h"

using namespace firewall_test;

namespace {

// A loopback server stands in for list hosts and the catalog mirror. Anything not routed here
// answers 404, which is how "Gone" and "/missing" fail.
struct ListsTab : FirewallPage {
  ListsTab()
      : server([this](const testkit::HttpRequest& r) {
          // Two hosts lines, so this list blocks 2 domains.
          if (r.target == "/a.txt") return testkit::HttpResponse{200, "a.example\nb.example\n", "text/plain", {}};
          // One line in the ||domain^ form, so this list blocks 1 domain.
          if (r.target == "/own.txt") return testkit::HttpResponse{200, "||own.example^\n", "text/plain", {}};
          // Any path under /portal/ answers 200 with HTML, so a catalog fetched from there is not
          // a catalog.
          if (r.target.starts_with("/portal/")) return testkit::HttpResponse{200, "<html>", "text/html", {}};
          // A single catalog entry in the "privacy" group, whose address points back at /a.txt on
          // this server.
          if (r.target == "/catalog/assets.json")
            return testkit::HttpResponse{
                200,
                R"({"ads":{"content":"filters","title":"Ads","group":"privacy","contentURL":")" + server.url() +
                    R"(/a.txt"}})",
                "application/json",
                {}};
          // Each remaining catalog file is served with minimal content.
          if (r.target == "/catalog/lulu.json")
            return testkit::HttpResponse{200, R"({"graylist":[]})", "application/json", {}};
          if (r.target == "/catalog/public_suffix_list.dat")
            return testkit::HttpResponse{200, "com\nexample\n", "text/plain", {}};
          if (r.target == "/catalog/trackers.json")
            return testkit::HttpResponse{
                200,
                R"({"trackers":{"k":{"name":"Co","categoryId":1}},"trackerDomains":{"t.example":"k"},"categories":{"1":"Ad_Tracking"}})",
                "application/json",
                {}};
          return testkit::HttpResponse{404, "", "text/plain", {}};
        }) {}
  // Stores the given presets (none by default, meaning no catalog yet) and opens the Blocklists
  // tab in a tall window.
  TestWindow* lists(std::vector<Preset> catalog = {}) {
    t.app.update_global<Firewall>([&](Firewall& f, fw::App&) { f.catalog = std::move(catalog); });
    auto* w = page({1000, 1400});
    view->tab = firewall::Tab::Blocklists;
    w->window().refresh();
    w->frame();
    return w;
  }
  // Four presets. "Gone" is never served. "Plain" has an empty group and so gives no topic. "Éco"
  // has a lower-case group that starts with a non-ASCII letter.
  std::vector<Preset> catalog() {
    return {{"Ads", server.url() + "/a.txt", "privacy"},
            {"Gone", server.url() + "/gone.txt", "Security"},
            {"Plain", server.url() + "/p.txt", ""}, {"Éco", server.url() + "/e.txt", "écologie"}};
  }
  // Types into the list field and presses Enter.
  void enter(TestWindow& w, const std::string& typed) {
    w.click("list-field");
    w.frame();
    w.window().text_input(typed);
    w.window().key_down("enter");
    w.frame();
  }
  std::vector<List>& stored() { return firewall().lists; }

  testkit::HttpServer server;
};

TEST_F(ListsTab, WithoutACatalogOnlyAllAndTheOwnListsWork) {
  auto* w = lists();
  std::string card = text(*w, "fw-lists");
  // Without a catalog the card shows only the All topic, a loading line and the own-list field.
  EXPECT_EQ(
      card,
      "Blocklists|0 domains blocked for every app · updated daily|All|Loading blocklists…|Add|Hosts files, "
      "one domain a line, or Adblock's ||domain^. To make an exception, allow the domain under an app.|");
  EXPECT_FALSE(shown(*w, "list-refresh"));
  EXPECT_FALSE(shown(*w, {"topic", 1}));
}

TEST_F(ListsTab, TheCatalogComesFromTheMirror) {
  auto* w = lists();
  // settle() lets the catalog download finish before the frame reads it.
  rules::fetch_catalog(t.app, server.url() + "/catalog");
  settle();
  w->frame();
  // The topic "Privacy" comes from the mirror's lower-case group "privacy".
  EXPECT_EQ(text(*w, {"topic", 1}), "Privacy|");
  EXPECT_EQ(text(*w, {"catalog", 0}), "Ads|");
  EXPECT_EQ(text(*w, "fw-lists").find("Loading blocklists…"), std::string::npos);
}

// A catalog that cannot be had says so and why, and "Try again" has the
// rules loop fetch it at its next tick.
TEST_F(ListsTab, ACatalogThatFailsSaysWhyAndTriesAgain) {
  struct Case {
    const char* base;
    const char* why;
  };
  // A 404 gives "could not be downloaded"; the HTML portal gives "not a block-list catalog".
  for (const Case& c : {Case{"/missing", "could not be downloaded"}, Case{"/portal", "not a block-list catalog"}}) {
    auto* w = lists();
    rules::fetch_catalog(t.app, server.url() + c.base);
    settle();
    w->frame();
    std::string card = text(*w, "fw-lists");
    EXPECT_EQ(card.find("Loading blocklists…"), std::string::npos) << card;
    EXPECT_NE(text(*w, "catalog-failed").find("Couldn't load the blocklists: "), std::string::npos) << card;
    EXPECT_NE(text(*w, "catalog-failed").find(c.why), std::string::npos) << card;
    // Try again only clears the failure and returns to the loading line. The fetch itself waits
    // for the next tick below.
    w->click("catalog-retry");
    w->frame();
    EXPECT_FALSE(shown(*w, "catalog-failed"));
    EXPECT_NE(text(*w, "fw-lists").find("Loading blocklists…"), std::string::npos);
    rules::refresh_downloads(t.app, server.url() + "/catalog");  // the loop's next tick
    settle();
    w->frame();
    EXPECT_EQ(text(*w, {"catalog", 0}), "Ads|");
    EXPECT_FALSE(shown(*w, "catalog-failed"));
    // The catalog's update time is reset before the next case opens the tab again.
    t.app.update_global<Firewall>([](Firewall& f, fw::App&) { f.catalog_updated = 0; });
  }
}

// The "Your own" heading stands over the user's own lists, and only when
// there is one: without, the field follows the presets.
TEST_F(ListsTab, TheOwnHeadingStandsOnlyOverListsOfTheUsersOwn) {
  struct Case {
    const char* what;
    std::vector<List> lists;
    std::optional<int64_t> own_row;  // the position of the first own list
  };
  const std::string preset = server.url() + "/a.txt", own = "https://my.example/hosts.txt";
  // Lists are stored before the tab opens: none, a preset only, an own list only, and both.
  // own_row is where the own list's remove button sits.
  for (const Case& c : {Case{"no list", {}, std::nullopt},
                        Case{"a preset only", {List{preset, 2, 1700000000, false}}, std::nullopt},
                        Case{"an own list only", {List{own, 5, 1700000000, true}}, 0},
                        Case{"a preset and an own list",
                             {List{preset, 2, 1700000000, false}, List{own, 5, 1700000000, true}}, 1}}) {
    t.app.update_global<Firewall>([&](Firewall& f, fw::App&) { f.lists = c.lists; });
    auto* w = lists(catalog());
    std::string card = text(*w, "fw-lists");
    EXPECT_EQ(shown(*w, "own-lists"), c.own_row.has_value()) << c.what;
    EXPECT_EQ(card.find("Your own") != std::string::npos, c.own_row.has_value()) << c.what << ": " << card;
    float field = w->bounds("list-field").top();
    if (!c.own_row) {
      // Without own lists the field comes right after the last preset row.
      EXPECT_GT(field, w->bounds({"catalog", 3}).bottom()) << c.what;
      continue;
    }
    // The heading lies below the presets and above the first own row, and the field follows that
    // row.
    float head = w->bounds("own-lists").bottom();
    EXPECT_GT(head, w->bounds({"catalog", 3}).bottom()) << c.what;
    EXPECT_LE(head, w->bounds({"list-x", *c.own_row}).top()) << c.what;
    EXPECT_GT(field, w->bounds({"list-x", *c.own_row}).bottom()) << c.what;
  }
}

TEST_F(ListsTab, TopicsAreCapitalisedAndSelectTheirPresets) {
  auto* w = lists(catalog());
  // "écologie" shows as "Écologie": a first letter of more than one byte is capitalised too.
  // "Plain" adds no topic.
  EXPECT_EQ(text(*w, {"topic", 0}) + text(*w, {"topic", 1}) + text(*w, {"topic", 2}) + text(*w, {"topic", 3}),
            "All|Privacy|Security|Écologie|");
  EXPECT_TRUE(shown(*w, {"catalog", 2}));
  w->click({"topic", 2});
  // Topic 2 is Security, the catalog's second group.
  EXPECT_EQ(view->preset_group, 2u);
  w->frame();
  EXPECT_FALSE(shown(*w, {"catalog", 0}));
  // The hidden Ads keeps index 0, so Gone is still found at index 1.
  EXPECT_EQ(text(*w, {"catalog", 1}), "Gone|");  // keeps its catalog position
  // A catalog that shrank: the last topic is selected.
  view->preset_group = 9;
  w->window().refresh();
  w->frame();
  EXPECT_EQ(w->window().find({"topic", 3})->style.background, theme::Theme::from(theme::LIGHT).fg);
}

TEST_F(ListsTab, APresetTurnsOnFetchesAndShowsItsDomainsThenTurnsOff) {
  auto* w = lists(catalog());
  w->click({"catalog", 0});
  ASSERT_EQ(stored().size(), 1u);
  // A turned-on preset is stored with no domains, no update time and own false.
  EXPECT_EQ(stored()[0], (List{server.url() + "/a.txt", 0, 0, false}));
  w->frame();
  // Before settle() the row shows "Fetching…" in place of a count.
  EXPECT_EQ(text(*w, {"catalog", 0}), "Ads|Fetching…|");
  EXPECT_FALSE(shown(*w, "list-refresh"));  // hidden while a download runs
  settle();
  w->frame();
  // The two hosts lines of /a.txt give the count 2.
  EXPECT_EQ(text(*w, {"catalog", 0}), "Ads|2|");
  EXPECT_NE(text(*w, "fw-lists").find("2 domains blocked for every app"), std::string::npos);
  EXPECT_TRUE(shown(*w, "list-refresh"));
  // Turning the preset off removes it. settle() lets the pending work finish before the test ends.
  w->click({"catalog", 0});
  EXPECT_TRUE(stored().empty());
  settle();
}

TEST_F(ListsTab, AFailedDownloadShowsNotFetchedAndFetchNowTriesAgain) {
  auto* w = lists(catalog());
  w->click({"catalog", 1});
  settle();
  w->frame();
  // A list that failed and has no earlier copy says so and counts nothing.
  EXPECT_EQ(text(*w, {"catalog", 1}), "Gone|Couldn't fetch · never fetched; its names are missing|Not fetched|");
  w->click("list-refresh");
  // Fetch now starts a download, which is over after settle(), and the count is still 0.
  EXPECT_TRUE(firewall().fetching);
  settle();
  EXPECT_FALSE(firewall().fetching);
  EXPECT_EQ(stored()[0].domains, 0u);
}

TEST_F(ListsTab, AListThatFailsBesideWorkingOnesSaysSinceWhenItsNamesAreOldAndTheHeaderCountsWhatTheFilterHolds) {
  auto* w = lists(catalog());
  // Ads, Gone and an own list with one name are turned on, in that order.
  w->click({"catalog", 0});
  w->click({"catalog", 1});
  enter(*w, server.url() + "/own.txt");
  // An earlier good download of the list that now fails, sharing a name with Ads.
  testkit::write_file(rules::good_copy(server.url() + "/gone.txt"), R"(["a.example","g.example"])");
  // lists[1] is Gone; this update time is what its row cites.
  t.app.update_global<Firewall>([](Firewall& f, fw::App&) { f.lists[1].updated = 1699000000; });
  settle();
  w->frame();
  EXPECT_EQ(text(*w, {"catalog", 0}), "Ads|2|");
  EXPECT_EQ(text(*w, {"catalog", 1}),
            fmt::format("Gone|Couldn't fetch · blocking its names from {}|2|", store::when(1699000000)));
  // children[3] is the row's count chip. A failing list's chip is tinted red at 0.14.
  EXPECT_EQ(w->window().find({"catalog", 1})->children[3].node().style.background, firewall::red().opacity(0.14f));
  // a, b, g and own: the names the filter holds, each once.
  EXPECT_NE(text(*w, "fw-lists").find("|4 domains blocked for every app"), std::string::npos) << text(*w, "fw-lists");
  ASSERT_FALSE(sent_lists.empty());
  // The names sent are the sorted union of every list, each once: a and b from Ads, a and g from
  // Gone's copy, and own. That makes 4.
  EXPECT_EQ(sent_lists.back(), R"(["a.example","b.example","g.example","own.example"])");
}

// Three million names of varied lengths as a joined list's text: more than
// the link carries. Written out directly; joining them would cost a sort.
std::string three_million_names() {
  // Each name is i, then i % 13 'z' letters, then ".example", quoted and comma-separated, e.g.
  // "14z.example".
  std::string text = "[";
  // The reserve is near the final size, so appending rarely reallocates.
  text.reserve(71'000'000);
  for (int i = 0; i < 3'000'000; ++i) {
    if (i > 0) text += ',';
    text += '"';
    text += std::to_string(i);
    text.append(static_cast<size_t>(i % 13), 'z');
    text += ".example\"";
  }
  return text + "]";
}

// Joined lists too large for the filter: the filter keeps what it has, the
// tab says why, and nothing claims the refused names are blocked; turning a
// list off makes room and the lists go in.
TEST_F(ListsTab, ListsTooLargeForTheFilterSaySoAndClaimNothingThatIsNotInForce) {
  const std::string huge = three_million_names();
  // A precondition: the text must exceed the filter's limit, or the refusal below would not
  // happen.
  ASSERT_GT(huge.size(), filter::kMaxText);
  struct Case {
    // The count the filter last reported, or none if it never reported one.
    std::optional<uint64_t> held;  // what the filter said it holds, if it did
    const char* header;
  };
  const std::string preset = server.url() + "/a.txt", own = server.url() + "/big.txt";
  const theme::Theme light = theme::Theme::from(theme::LIGHT);
  for (const Case& c : {Case{48213, "Blocklists|48213 domains blocked for every app|"},
                        Case{std::nullopt, "Blocklists|The filter keeps the blocklist it had|"}}) {
    t.app.update_global<Firewall>([&](Firewall& f, fw::App&) {
      // The stored counts give each list's size, shown below as the way to choose which to turn
      // off.
      f.lists = {List{preset, 1'800'000, 1700000000, false}, List{own, 1'200'000, 1700000000, true}};
      f.held = c.held;
      f.sent_names = c.held;
    });
    auto* w = lists(catalog());
    // The number of sends so far, to show the refused text is never sent.
    size_t went = sent_lists.size();
    // Captures stderr during the refused send.
    testkit::CaptureStderr err;
    // The send is refused. The held and sent counts stay as they were, and refused records the
    // 3000000 names and the text's size.
    EXPECT_FALSE(rules::send_blocklist(t.app, huge));
    w->frame();
    EXPECT_EQ(sent_lists.size(), went);
    EXPECT_EQ(firewall().held, c.held);
    EXPECT_EQ(firewall().sent_names, c.held);
    EXPECT_EQ(firewall().refused, (Firewall::Refused{3'000'000, huge.size()}));
    std::string card = text(*w, "fw-lists");
    // A known held count is shown as the header's count; without one the header says the filter
    // keeps its old list.
    EXPECT_EQ(card.substr(0, std::string(c.header).size()), c.header) << card;
    EXPECT_EQ(text(*w, "list-too-large"),
              "The blocklists hold 3000000 names (70.9 MB), more than the filter can take at once (67.1 MB at "
              "most). It keeps the blocklist it had; turn a list off to make room.|");
    // The lists' sizes stay, to choose which to turn off, but not in the tone of names in force.
    EXPECT_EQ(text(*w, {"catalog", 0}), "Ads|1800000|");
    // Sizes that are not in force get the muted tint at 0.14.
    EXPECT_EQ(w->window().find({"catalog", 0})->children[3].node().style.background, light.muted.opacity(0.14f));

    // Removing the own list leaves Ads alone, which fits. It is sent, and refused is cleared.
    w->click({"list-x", 1});  // the large own list goes; Ads alone fits
    settle();
    w->frame();
    EXPECT_EQ(sent_lists.back(), R"(["a.example","b.example"])");
    EXPECT_EQ(firewall().refused, std::nullopt);
    EXPECT_FALSE(shown(*w, "list-too-large"));
    const std::string fits = "Blocklists|2 domains blocked for every app · updated daily|";
    EXPECT_EQ(text(*w, "fw-lists").substr(0, fits.size()), fits);
    // Once the list is in force the count takes the ink tint.
    EXPECT_EQ(w->window().find({"catalog", 0})->children[3].node().style.background, light.ink.opacity(0.14f));
  }
}

TEST_F(ListsTab, AnAddressTypedWithSpacesIsAddedTrimmedAndTheFieldEmptied) {
  auto* w = lists();
  // Spaces on both sides are trimmed before the address is stored.
  enter(*w, "  " + server.url() + "/own.txt  ");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0], (List{server.url() + "/own.txt", 0, 0, true}));
  // A stored address empties the field and starts a fetch.
  EXPECT_EQ(view->list_url->model.content(), "");
  EXPECT_TRUE(firewall().fetching);
  settle();
  w->frame();
  // The own list shows under "Your own" with the one name from /own.txt, and the header uses the
  // singular.
  EXPECT_NE(text(*w, "fw-lists").find("Your own|" + server.url() + "/own.txt|1|"), std::string::npos);
  EXPECT_NE(text(*w, "fw-lists").find("1 domain blocked for every app"), std::string::npos);
  w->click({"list-x", 0});
  EXPECT_TRUE(stored().empty());
  settle();
}

TEST_F(ListsTab, AnAddressThatIsNotHttpIsRefusedWithAMessageAndChangesNothing) {
  for (const char* typed :
       {"ftp://x.example/l.txt", "HTTPS://x.example/l.txt", "x.example/l.txt", "file:///etc/hosts"}) {
    auto* w = lists();
    enter(*w, typed);
    EXPECT_TRUE(stored().empty()) << typed;
    EXPECT_FALSE(firewall().fetching) << typed;
    // The refused text stays in the field so it can be edited.
    EXPECT_EQ(view->list_url->model.content(), typed);
    EXPECT_EQ(text(*w, "list-error"), std::string(firewall::BAD_ADDRESS) + "|") << typed;
    // Editing the text takes the message away.
    w->window().text_input("x");
    w->frame();
    EXPECT_FALSE(shown(*w, "list-error")) << typed;
  }
  auto* w = lists();
  // An empty field adds nothing and shows no message.
  w->click("list-add");  // an empty field: nothing, and no message
  w->frame();
  EXPECT_FALSE(shown(*w, "list-error"));
  EXPECT_TRUE(stored().empty());
}

TEST_F(ListsTab, AnOwnAddressThatIsAPresetReplacesIt) {
  auto* w = lists(catalog());
  w->click({"catalog", 0});
  settle();
  // The field is given the exact address of the preset already turned on.
  view->list_url->model.set_text(server.url() + "/a.txt");
  w->click("list-add");
  // Still one entry, now marked own: the own address replaced the preset rather than adding a
  // second.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_TRUE(stored()[0].own);
  settle();
  w->frame();
  // The preset row still counts 2, since the address is the same, and the entry gets an own-list
  // remove button at index 0.
  EXPECT_EQ(text(*w, {"catalog", 0}), "Ads|2|");
  EXPECT_TRUE(shown(*w, {"list-x", 0}));
}

}  // namespace
