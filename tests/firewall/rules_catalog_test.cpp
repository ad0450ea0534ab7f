// The catalog mirror: reading "assets.json" and "lulu.json", the all-or-nothing
// download, taking the catalog and graylist, and its timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "firewall/firewall.h"
#include "usage/hosts.h"
#include "rules_test_support.h"

namespace {

using rules_test::AppOnLoop;
using rules_test::Site;
using testing::ElementsAre;

// ---------------------------------------------------------------- assets.json

TEST(Assets, EntriesThatAreFilterListsBecomePresets) {
  // Only entries whose content is exactly "filters", with a string title and a usable contentURL,
  // become presets, in document order. From an array URL, the first http or https string wins,
  // skipping ftp and the number 7, so ads takes the https link over the later http one. A group
  // that is not a string reads as "", like a missing one. No title, ftp only, "internal",
  // capitalised "Filters" and non-object values are all skipped, and unknown keys like "extra" are
  // ignored.
  auto presets = rules::parse_assets(R"({
    "ads": {"content":"filters","title":"Ads","group":"Privacy",
            "contentURL":["ftp://x.example/a.txt", 7, "https://x.example/a.txt", "http://x.example/b.txt"]},
    "plain": {"content":"filters","title":"Plain","contentURL":"http://x.example/p.txt","extra":{"k":[1]}},
    "nogroup": {"content":"filters","title":"G","group":5,"contentURL":"https://x.example/g.txt"},
    "notitle": {"content":"filters","contentURL":"https://x.example/n.txt"},
    "ftp": {"content":"filters","title":"F","contentURL":"ftp://x.example/f.txt"},
    "ftps": {"content":"filters","title":"F","contentURL":["ftp://x.example/f.txt"]},
    "other": {"content":"internal","title":"I","contentURL":"https://x.example/i.txt"},
    "upper": {"content":"Filters","title":"U","contentURL":"https://x.example/u.txt"},
    "number": 5, "list": [1, 2], "null": null
  })");
  EXPECT_THAT(presets, ElementsAre(Preset{"Ads", "https://x.example/a.txt", "Privacy"},
                                   Preset{"Plain", "http://x.example/p.txt", ""}, Preset{"G", "https://x.example/g.txt", ""}));
}

TEST(Assets, ADocumentThatIsNotAnObjectGivesNone) {
  const char* entry = R"({"content":"filters","title":"A","contentURL":"https://x.example/a.txt"})";
  // The same entry inside an object yields one preset, so each failure below comes from the
  // document's shape, not the entry.
  EXPECT_EQ(rules::parse_assets(std::string(R"({"a":)") + entry + "}").size(), 1u);
  // An array at the top, trailing text, an unclosed object, empty text and null all give no
  // presets.
  for (std::string text : {std::string("[") + entry + "]", std::string(R"({"a":)") + entry + "} x",
                           std::string(R"({"a":)") + entry, std::string(""), std::string("null")}) {
    EXPECT_TRUE(rules::parse_assets(text).empty()) << text;
  }
}

// ---------------------------------------------------------------- lulu.json

TEST(Lulu, TheGraylistIsRequired) {
  // The graylist is deduplicated and sorted into a set, and other keys are ignored. An empty list
  // is a valid result, distinct from nullopt.
  EXPECT_EQ(rules::parse_lulu(R"({"graylist":["b","a","b"],"other":1})"), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(rules::parse_lulu(R"({"graylist":[]})"), std::set<std::string>{});
  // A missing or null graylist, a non-string item, a string in place of a list, a duplicate key,
  // trailing text, an array at the top and empty text all give nullopt.
  for (const char* text : {"{}", R"({"graylist":null})", R"({"graylist":[1]})", R"({"graylist":"a"})",
                           R"({"graylist":[],"graylist":[]})", R"({"graylist":[]} [])", "[]", ""}) {
    EXPECT_EQ(rules::parse_lulu(text), std::nullopt) << text;
  }
}

// ---------------------------------------------------------------- the download

const char* const ASSETS =
    R"({"a":{"content":"filters","title":"A","group":"Ads","contentURL":"LIST_A"},)"
    R"("b":{"content":"filters","title":"B","contentURL":"https://x.example/b.txt"}})";

class Catalog : public testing::Test {
 protected:
  // The static counter gives each test its own tN.example. The suffix list mixes a comment, com, a
  // wildcard under the tag and a private section after the ICANN end marker. The tracker database
  // maps the tag to company Co in category 1.
  Catalog() {
    // The host naming tables are process-wide: each test names its own
    // suffix and tracker, so it sees only what its own download installed.
    static int next = 0;
    tag = "t" + std::to_string(next++) + ".example";
    suffixes = "// comment\ncom\n*." + tag + "\n===END ICANN DOMAINS===\nprivate.example\n";
    trackers = R"({"trackers":{"k":{"name":"Co","categoryId":1}},"trackerDomains":{")" + tag +
               R"(":"k"},"categories":{"1":"Ad_Tracking"}})";
    std::string assets = ASSETS;
    // Replaces the six-character LIST_A with the test server's URL, so preset A's list can be
    // fetched. Preset B keeps a URL this server never answers.
    assets.replace(assets.find("LIST_A"), 6, site.url("/lists/a.txt"));
    site.put("/catalog/assets.json", assets);
    site.put("/catalog/lulu.json", R"({"graylist":["com.apple.curl","com.apple.Safari"]})");
    site.put("/catalog/public_suffix_list.dat", suffixes);
    site.put("/catalog/trackers.json", trackers);
    site.put("/lists/a.txt", "a.example");
  }
  std::string base() { return site.url("/catalog"); }
  // settle lets the download and any work it queues finish before the test looks.
  void fetch() {
    rules::fetch_catalog(env.app, base());
    env.settle();
  }
  std::string data(const char* name) { return testkit::read_file(store::file(name)); }
  // Whether this test's tables are the installed ones.
  bool installed() { return hosts::company("ads." + tag).has_value(); }

  Site site;
  AppOnLoop env;
  std::string tag, suffixes, trackers;
};

TEST_F(Catalog, TakesPresetsGraylistAndDataFiles) {
  fetch();
  const Firewall& fw = env.firewall();
  // The presets follow assets.json: A with its group, then B without one.
  EXPECT_THAT(fw.catalog, ElementsAre(Preset{"A", site.url("/lists/a.txt"), "Ads"}, Preset{"B", "https://x.example/b.txt", ""}));
  EXPECT_EQ(fw.gray, (std::set<std::string>{"com.apple.Safari", "com.apple.curl"}));
  // Both times are the env clock's, 1700000000, on success.
  EXPECT_EQ(fw.catalog_updated, 1700000000);
  EXPECT_EQ(fw.catalog_tried, 1700000000);
  // The company text is the tracker's name, a middle dot, then the category's name with the
  // underscore shown as a space.
  EXPECT_EQ(hosts::company("ads." + tag), "Co · Ad Tracking");
  // The wildcard rule makes every label under the tag a suffix, so a.b.c.tag registers as b.c.tag.
  EXPECT_EQ(hosts::domain("a.b.c." + tag), "b.c." + tag);  // the wildcard rule of this list
  EXPECT_EQ(env.tables.size(), 1u);
  EXPECT_EQ(data("public_suffix_list.dat"), suffixes);
  EXPECT_EQ(data("trackers.json"), trackers);
  // Written through temporary files that are gone afterwards.
  for (const auto& entry : std::filesystem::directory_iterator(env.home.data()))
    EXPECT_THAT(entry.path().filename().string(), testing::Not(testing::HasSubstr(".tmp")));
  // The record on disk holds the same catalog, graylist and time as the one in memory.
  auto saved = store::read<Firewall>(store::file("firewall.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->catalog, fw.catalog);
  EXPECT_EQ(saved->gray, fw.gray);
  EXPECT_EQ(saved->catalog_updated, 1700000000);
  // The documents, one after another, in this order.
  EXPECT_EQ(site.requests(), 4u);
}

// With the slash the documents still resolve to /catalog/assets.json and the rest, with one
// request each.
TEST_F(Catalog, ABaseWithATrailingSlashNamesTheSameDocuments) {
  rules::fetch_catalog(env.app, base() + "/");
  env.settle();
  EXPECT_EQ(site.hits("/catalog/assets.json"), 1u);
  EXPECT_EQ(env.firewall().catalog.size(), 2u);
}

// An empty graylist is a valid download: it replaces the old {"old"} and the fetch counts as a
// success.
TEST_F(Catalog, AnEmptyGraylistEmptiesTheOldOne) {
  env.app.update_global<Firewall>([](Firewall& fw, fw::App&) { fw.gray = {"old"}; });
  site.put("/catalog/lulu.json", R"({"graylist":[]})");
  fetch();
  EXPECT_TRUE(env.firewall().gray.empty());
  EXPECT_EQ(env.firewall().catalog_updated, 1700000000);
}

// One case breaks exactly one of the four documents, either by serving the body given or by
// removing the path.
struct Failure {
  const char* name;
  const char* path;
  const char* body;  // nullptr: the path answers 404
};

// The reason a failed download gives: unreachable or not a catalog.
std::string why(const Failure& f) {
  // Any body that is served, even "<html>", gives the not-a-catalog reason. Only a 404 gives the
  // network reason.
  return f.body ? "the server sent files that are not a block-list catalog"
                : "it could not be downloaded; check the network connection";
}

// gtest prints the case by its name instead of its bytes.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class CatalogFails : public Catalog, public testing::WithParamInterface<Failure> {};

// Seeds old data files and an old catalog, graylist and time, so the test can show that none of
// them change.
TEST_P(CatalogFails, ChangesNothing) {
  testkit::write_file(store::file("public_suffix_list.dat"), "old suffixes");
  testkit::write_file(store::file("trackers.json"), "old trackers");
  env.app.update_global<Firewall>([](Firewall& fw, fw::App&) {
    fw.catalog = {Preset{"Old", "https://x.example/old.txt", ""}};
    fw.gray = {"old"};
    fw.catalog_updated = 5;
  });
  if (GetParam().body) {
    site.put(GetParam().path, GetParam().body);
  } else {
    site.remove(GetParam().path);
  }
  fetch();
  const Firewall& fw = env.firewall();
  // All or nothing: even when assets.json and lulu.json were both good, a later broken document
  // leaves the old catalog and graylist in place.
  EXPECT_THAT(fw.catalog, ElementsAre(Preset{"Old", "https://x.example/old.txt", ""}));
  EXPECT_EQ(fw.gray, std::set<std::string>{"old"});
  EXPECT_EQ(fw.catalog_updated, 5);
  // Only the time of the try moves on; it is what the five-minute wait counts from.
  EXPECT_EQ(fw.catalog_tried, 1700000000);
  EXPECT_EQ(data("public_suffix_list.dat"), "old suffixes");
  EXPECT_EQ(data("trackers.json"), "old trackers");
  // False here means this test's suffix and tracker tables were never installed, though they were
  // served.
  EXPECT_FALSE(installed());
  EXPECT_TRUE(env.tables.empty());
  // firewall.json never appears: a failed download writes no record.
  EXPECT_FALSE(testkit::exists(store::file("firewall.json")));
  EXPECT_EQ(fw.catalog_problem, why(GetParam()));
}


// Each failing document is checked separately. Suffixes with only comments or only a private
// section fail, as do trackers lacking any of the three sections or mapping a domain to a tracker
// that is not listed.
INSTANTIATE_TEST_SUITE_P(
    Mirror, CatalogFails,
    testing::Values(Failure{"NoAssets", "/catalog/assets.json", nullptr},
                    Failure{"NoPresets", "/catalog/assets.json", R"({"x":{"content":"other"}})"},
                    Failure{"AssetsNotJson", "/catalog/assets.json", "<html>"},
                    Failure{"NoLulu", "/catalog/lulu.json", nullptr}, Failure{"LuluEmptyObject", "/catalog/lulu.json", "{}"},
                    Failure{"NoSuffixes", "/catalog/public_suffix_list.dat", nullptr},
                    Failure{"SuffixesWithoutRules", "/catalog/public_suffix_list.dat", "// only\n\n// comments\n"},
                    Failure{"SuffixesOnlyPrivate", "/catalog/public_suffix_list.dat", "===END ICANN DOMAINS===\ncom\n"},
                    Failure{"NoTrackers", "/catalog/trackers.json", nullptr},
                    Failure{"TrackersNotADatabase", "/catalog/trackers.json", R"({"trackers":{}})"},
                    Failure{"TrackersWithoutEntries", "/catalog/trackers.json",
                            R"({"trackers":{},"trackerDomains":{"x.example":"gone"},"categories":{}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// gone.txt is not offered by the catalog and goes. own.txt, set with the last argument true, stays
// though the catalog does not offer it. a.txt stays because the catalog offers it.
TEST_F(Catalog, ATurnedOnPresetNoLongerOfferedIsRemovedAndListsFetchedAgain) {
  firewall::set_list(env.app, "https://x.example/gone.txt", true, false);
  firewall::set_list(env.app, site.url("/lists/own.txt"), true, true);
  firewall::set_list(env.app, site.url("/lists/a.txt"), true, false);
  site.put("/lists/own.txt", "own.example");
  fetch();
  const auto& lists = env.firewall().lists;
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].url, site.url("/lists/own.txt"));
  EXPECT_EQ(lists[1].url, site.url("/lists/a.txt"));
  // The lists left are fetched again, and their names go as one sorted list: a.example from a.txt,
  // own.example from own.txt.
  EXPECT_THAT(env.sent, ElementsAre(R"(["a.example","own.example"])"));
  EXPECT_EQ(env.tables.size(), 1u);
}

// Every turned-on list is still offered, so no list is fetched and nothing is sent.
TEST_F(Catalog, NoListRemovedMeansNoListDownload) {
  firewall::set_list(env.app, site.url("/lists/a.txt"), true, false);
  fetch();
  EXPECT_EQ(site.hits("/lists/a.txt"), 0u);
  EXPECT_TRUE(env.sent.empty());
}

// ---------------------------------------------------------------- timing

TEST_F(Catalog, DueADayAfterSuccess) {
  // A success exactly 86400 seconds ago is not yet due; one second later it is, and the new
  // success time is 1700000001.
  env.app.update_global<Firewall>([](Firewall& fw, fw::App&) { fw.catalog_updated = 1700000000 - 86400; });
  rules::refresh_downloads(env.app, base());
  env.settle();
  EXPECT_EQ(site.hits("/catalog/assets.json"), 0u);
  env.loop.advance_seconds(1);
  rules::refresh_downloads(env.app, base());
  env.settle();
  EXPECT_EQ(site.hits("/catalog/assets.json"), 1u);
  EXPECT_EQ(env.firewall().catalog_updated, 1700000001);
}

// The try at 1700000000 fails on the missing trackers.json.
TEST_F(Catalog, AFailedTryWaitsFiveMinutes) {
  site.remove("/catalog/trackers.json");
  rules::refresh_downloads(env.app, base());
  env.settle();
  EXPECT_EQ(site.hits("/catalog/assets.json"), 1u);
  // A check every 5 seconds up to 300 seconds after the failed try starts no new download.
  for (int t = 5; t <= 300; t += 5) {
    env.loop.advance_seconds(5);
    rules::refresh_downloads(env.app, base());
    env.settle();
  }
  EXPECT_EQ(site.hits("/catalog/assets.json"), 1u);  // 300 s after the try: not yet
  // At 301 seconds the retry goes, and catalog_tried moves to 1700000301.
  env.loop.advance_seconds(1);
  rules::refresh_downloads(env.app, base());
  env.settle();
  EXPECT_EQ(site.hits("/catalog/assets.json"), 2u);
  EXPECT_EQ(env.firewall().catalog_tried, 1700000301);
}

}  // namespace
