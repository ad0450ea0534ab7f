// The firewall record: its file bytes, the reading rules, the record edits,
// and the bytes of the rules table and the block list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app.h"
#include "firewall/rules.h"
#include "testkit.h"

namespace {

// Fields appear in this fixed order; ask_known null means asking is off.
const char* const DEFAULT_FILE =
    R"({"rules":[],"ask_known":null,"lists":[],"catalog":[],"gray":[],"catalog_updated":0})";

// A parse followed by a write. A parse failure fails the test and gives an empty string.
std::string rewrite(std::string_view text) {
  auto fw = store::from_json<Firewall>(text);
  EXPECT_TRUE(fw.ok()) << text;
  return fw ? *store::to_json(*fw) : "";
}

// A host of nullopt makes an app-wide rule; when defaults to Always, and until defaults to no
// expiry.
Rule rule(std::string app, std::optional<std::string> host, bool allow, When when = {},
          std::optional<int64_t> until = std::nullopt) {
  return Rule{std::move(app), std::move(host), allow, std::move(when), until};
}

TEST(FirewallFile, WritesEveryFieldInOrder) {
  Firewall fw;
  fw.rules = {rule("Mail", "tracker.example", false),
              rule("Mail", std::nullopt, true, {When::Network{"aa:bb"}}, 1700000100),
              rule("Music", std::nullopt, false, {When::Metered{}}),
              rule("Music", "cdn.example", true, {When::PaidHours{}}),
              rule("Safari", std::nullopt, false, {When::OverToday{1000000000}}),
              rule("Zoom", std::nullopt, false, {When::PlanOver{80}})};
  // A set, so the file shows it sorted by bytes, with uppercase before lowercase.
  fw.ask_known = std::set<std::string>{"b", "Purlow", "a"};
  // The list is given no failure time, and the file has no key for one.
  fw.lists = {List{"https://l.example/a.txt", 12, 1700000000, true}};
  fw.catalog = {Preset{"Ads", "https://l.example/a.txt", "Privacy"}};
  fw.gray = {"com.apple.b", "com.apple.a"};
  fw.catalog_updated = 1699999999;
  // Conditions without a payload are written as bare strings, and those with one as one-key
  // objects. A missing host or until is written as null.
  EXPECT_EQ(*store::to_json(fw),
            R"({"rules":[)"
            R"({"app":"Mail","host":"tracker.example","allow":false,"when":"Always","until":null},)"
            R"({"app":"Mail","host":null,"allow":true,"when":{"Network":"aa:bb"},"until":1700000100},)"
            R"({"app":"Music","host":null,"allow":false,"when":"Metered","until":null},)"
            R"({"app":"Music","host":"cdn.example","allow":true,"when":"PaidHours","until":null},)"
            R"({"app":"Safari","host":null,"allow":false,"when":{"OverToday":1000000000},"until":null},)"
            R"({"app":"Zoom","host":null,"allow":false,"when":{"PlanOver":80},"until":null}],)"
            R"("ask_known":["Purlow","a","b"],)"
            R"("lists":[{"url":"https://l.example/a.txt","domains":12,"updated":1700000000,"own":true}],)"
            R"("catalog":[{"name":"Ads","url":"https://l.example/a.txt","group":"Privacy"}],)"
            R"("gray":["com.apple.a","com.apple.b"],"catalog_updated":1699999999})");
  // And reads back to the same record.
  auto again = store::from_json<Firewall>(*store::to_json(fw));
  ASSERT_TRUE(again.ok());
  // catalog_updated is already checked in the text above.
  EXPECT_EQ(again->rules, fw.rules);
  EXPECT_EQ(again->ask_known, fw.ask_known);
  EXPECT_EQ(again->lists, fw.lists);
  EXPECT_EQ(again->catalog, fw.catalog);
  EXPECT_EQ(again->gray, fw.gray);
}

TEST(FirewallFile, AskingOnWithNoAppsIsAnEmptyArray) {
  Firewall fw;
  EXPECT_EQ(*store::to_json(fw), DEFAULT_FILE);
  // An empty set is not null: asking is on, with no apps yet.
  fw.ask_known.emplace();
  EXPECT_THAT(*store::to_json(fw), testing::HasSubstr(R"("ask_known":[],)"));
}

TEST(FirewallFile, RunTimeFieldsNeverReachTheFile) {
  Firewall fw;
  fw.last_pushed = R"({"apps":{}})";
  fw.catalog_tried = 5;
  fw.fetching = fw.refetch = true;
  fw.lists_tried = 7;
  // The last pushed text, try times and fetching flags are left out, so the file equals a default
  // record.
  EXPECT_EQ(*store::to_json(fw), DEFAULT_FILE);
}

struct Readable {
  const char* in;
  const char* out;  // the record written back
};

class FirewallReads : public testing::TestWithParam<Readable> {};

TEST_P(FirewallReads, AndWritesBack) { EXPECT_EQ(rewrite(GetParam().in), GetParam().out); }

// Surrounding whitespace passes, and a missing host or until reads as null. A payload-less
// condition may be written as an object with null. Repeated set entries collapse and sort. Unknown
// keys are skipped at any depth. A missing own or group defaults to false or empty. A negative
// catalog_updated is kept.
INSTANTIATE_TEST_SUITE_P(
    Rules, FirewallReads,
    testing::Values(
        Readable{"{}", DEFAULT_FILE},
        Readable{" \n{}\t", DEFAULT_FILE},
        Readable{R"({"rules":[{"app":"Mail","host":"tracker.example","allow":false,"when":"Always","until":null}],)"
                 R"("ask_known":null,"lists":[],"catalog":[],"gray":[],"catalog_updated":0})",
                 R"({"rules":[{"app":"Mail","host":"tracker.example","allow":false,"when":"Always","until":null}],)"
                 R"("ask_known":null,"lists":[],"catalog":[],"gray":[],"catalog_updated":0})"},
        // A rule without host and expiry is a permanent app-wide rule.
        Readable{R"({"rules":[{"app":"Mail","allow":true,"when":"Metered"}]})",
                 R"({"rules":[{"app":"Mail","host":null,"allow":true,"when":"Metered","until":null}],)"
                 R"("ask_known":null,"lists":[],"catalog":[],"gray":[],"catalog_updated":0})"},
        Readable{R"({"rules":[{"app":"A","allow":false,"when":{"PlanOver":255}}]})",
                 R"({"rules":[{"app":"A","host":null,"allow":false,"when":{"PlanOver":255},"until":null}],)"
                 R"("ask_known":null,"lists":[],"catalog":[],"gray":[],"catalog_updated":0})"},
        // A condition without payload in the object form.
        Readable{R"({"rules":[{"app":"A","allow":false,"when":{"PaidHours":null}}]})",
                 R"({"rules":[{"app":"A","host":null,"allow":false,"when":"PaidHours","until":null}],)"
                 R"("ask_known":null,"lists":[],"catalog":[],"gray":[],"catalog_updated":0})"},
        Readable{R"({"ask_known":["b","a","a"],"gray":["z","y","z"]})",
                 R"({"rules":[],"ask_known":["a","b"],"lists":[],"catalog":[],"gray":["y","z"],"catalog_updated":0})"},
        // Missing "own" and "group" take their defaults; unknown keys are ignored at every level.
        Readable{R"({"x":[1,{"y":2}],"lists":[{"url":"u","domains":3,"updated":4,"z":null}],)"
                 R"("catalog":[{"name":"N","url":"u","extra":true}],)"
                 R"("rules":[{"app":"A","allow":true,"when":"Always","note":"hi"}],"catalog_updated":-5})",
                 R"({"rules":[{"app":"A","host":null,"allow":true,"when":"Always","until":null}],"ask_known":null,)"
                 R"("lists":[{"url":"u","domains":3,"updated":4,"own":false}],)"
                 R"("catalog":[{"name":"N","url":"u","group":""}],"gray":[],"catalog_updated":-5})"}));

// Rejected: empty text, non-objects, trailing text, repeated keys and wrong types. Rules without
// app, allow or when fail. So do PlanOver outside 0 to 255, a negative OverToday, Network without
// a string, unknown or ambiguous conditions and a text until. Lists without url, domains or
// updated fail, as does a null own. Catalog entries without name or url fail too.
class FirewallRejects : public testing::TestWithParam<const char*> {};

// Each case fails the whole document, not just the field.
TEST_P(FirewallRejects, TheWholeDocument) { EXPECT_FALSE(store::from_json<Firewall>(GetParam()).ok()) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(
    Rules, FirewallRejects,
    testing::Values("", "[]", "null", "{} x", "{}{}", R"({"rules":[],"rules":[]})", R"({"rules":{}})",
                    R"({"gray":null})", R"({"ask_known":[1]})", R"({"catalog_updated":1.5})",
                    R"({"rules":[{"app":"A","allow":true}]})", R"({"rules":[{"allow":true,"when":"Always"}]})",
                    R"({"rules":[{"app":"A","when":"Always"}]})",
                    R"({"rules":[{"app":"A","app":"B","allow":true,"when":"Always"}]})",
                    R"({"rules":[{"app":"A","allow":1,"when":"Always"}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":{"PlanOver":256}}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":{"PlanOver":-1}}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":{"OverToday":-1}}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":"Network"}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":"Sometimes"}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":{"Network":null}}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":{"Always":1}}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":{}}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":{"Metered":null,"Always":null}}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":{"Later":1}}]})",
                    R"({"rules":[{"app":"A","allow":true,"when":"Always","until":"soon"}]})",
                    R"({"lists":[{"url":"u","domains":-1,"updated":0}]})", R"({"lists":[{"url":"u","updated":0}]})",
                    R"({"lists":[{"domains":1,"updated":0}]})", R"({"lists":[{"url":"u","domains":1}]})",
                    R"({"lists":[{"url":"u","domains":1,"updated":0,"own":null}]})",
                    R"({"catalog":[{"url":"u"}]})", R"({"catalog":[{"name":"n"}]})"));

TEST(FirewallFile, LoadsTheFileOrDefaults) {
  // Points the store's files at a fresh folder for this test.
  testkit::TempHome home;
  // No file yet, so the defaults come back.
  EXPECT_EQ(*store::to_json(Firewall::load()), DEFAULT_FILE);
  testkit::write_file(store::file("firewall.json"), R"({"gray":["g"],"catalog_updated":9})");
  // Keys absent from the file take defaults; the ones present are read.
  Firewall fw = Firewall::load();
  EXPECT_EQ(fw.gray, std::set<std::string>{"g"});
  EXPECT_EQ(fw.catalog_updated, 9);
}

TEST(FirewallFile, AnUnreadableFileIsSetAsideAndDefaultsUsed) {
  testkit::TempHome home;
  std::string path = store::file("firewall.json");
  // A rule without when is rejected, so the whole file is unreadable.
  testkit::write_file(path, R"({"rules":[{"app":"Mail","allow":false}]})");
  testkit::CaptureStderr err;
  EXPECT_EQ(*store::to_json(Firewall::load()), DEFAULT_FILE);
  EXPECT_THAT(err.take(), testing::HasSubstr("Purlow: invalid"));
  // The bad file is moved to firewall.json.bad in the data folder, not deleted.
  EXPECT_FALSE(testkit::exists(path));
  EXPECT_TRUE(testkit::exists(home.data() + "/firewall.json.bad"));
}

TEST(FirewallFile, EditQuietlySavesAndNotifiesOnce) {
  testkit::TempHome home;
  fw::ManualLoop loop;
  fw::Background bg(1);
  fw::App app(loop, bg);
  int notified = 0;
  auto sub = app.observe_global<Firewall>([&](fw::App&) { ++notified; });
  // Sets a run-time field first, then resets the count so only the edit's notices count.
  app.update_global<Firewall>([](Firewall& f, fw::App&) { f.last_pushed = "x"; });
  notified = 0;
  rules::edit_quietly(app, [](Firewall& f) { f.add(rule("Mail", std::nullopt, false)); });
  // edit_quietly applies the edit, saves and notifies exactly once.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(testkit::read_file(store::file("firewall.json")),
            R"({"rules":[{"app":"Mail","host":null,"allow":false,"when":"Always","until":null}],)"
            R"("ask_known":null,"lists":[],"catalog":[],"gray":[],"catalog_updated":0})");
  // Run-time fields survive the edit.
  EXPECT_EQ(app.global<Firewall>().last_pushed, "x");
}

// ---------------------------------------------------------------- record edits

TEST(FirewallEdits, AddReplacesTheRuleInTheSameSlot) {
  Firewall fw;
  // A rule's slot is its app, host, condition and whether it has an expiry. Allow is not part of
  // the slot, so the block below replaces the allow.
  fw.add(rule("Mail", std::nullopt, true));
  fw.add(Rule::block("Mail", std::nullopt, {}));
  EXPECT_EQ(fw.rules, std::vector<Rule>{rule("Mail", std::nullopt, false)});
  fw.add(Rule::block("Mail", std::nullopt, {When::Metered{}}));
  fw.add(Rule::block("Mail", "mail.example", {}));
  // "Mail " with a space is its own app, so these make four slots.
  fw.add(Rule::block("Mail ", std::nullopt, {}));
  EXPECT_EQ(fw.rules.size(), 4u);
  // A temporary rule sits beside the permanent one; a second temporary one replaces the first.
  fw.add(rule("Mail", std::nullopt, false, {}, 100));
  fw.add(rule("Mail", std::nullopt, false, {}, 50));
  EXPECT_EQ(fw.rules.size(), 5u);
  EXPECT_EQ(fw.rules.back(), rule("Mail", std::nullopt, false, {}, 50));
  EXPECT_EQ(fw.rules.front(), rule("Mail", std::nullopt, false));
  // A different payload is a different slot.
  fw.add(Rule::block("Zoom", std::nullopt, {When::PlanOver{80}}));
  fw.add(Rule::block("Zoom", std::nullopt, {When::PlanOver{90}}));
  EXPECT_EQ(fw.rules.size(), 7u);
}

TEST(FirewallEdits, ToggleAllowAndUnblockTouchOnlyTheirSide) {
  Firewall fw;
  fw.rules = {rule("Mail", "h", true, {When::Metered{}}), rule("Mail", "h", false),
              rule("Mail", "h", false, {When::Metered{}}), rule("Mail", std::nullopt, true),
              rule("mail", "h", true)};
  Firewall allowed = fw;
  // Removes the allow rules for Mail and h under any condition. Denies, the app-wide allow and the
  // differently cased app stay.
  allowed.toggle_allow("Mail", "h");
  EXPECT_EQ(allowed.rules, (std::vector<Rule>{rule("Mail", "h", false), rule("Mail", "h", false, {When::Metered{}}),
                                              rule("Mail", std::nullopt, true), rule("mail", "h", true)}));
  // Off a metered network only the Always deny is in force, and only it goes.
  fw.unblock("Mail", "h", Now{});
  EXPECT_EQ(fw.rules, (std::vector<Rule>{rule("Mail", "h", true, {When::Metered{}}),
                                         rule("Mail", "h", false, {When::Metered{}}), rule("Mail", std::nullopt, true),
                                         rule("mail", "h", true)}));
}

TEST(FirewallEdits, PruneKeepsOwnAndOfferedLists) {
  Firewall fw;
  fw.lists = {List{"a", 1, 1, false}, List{"b", 1, 1, true}, List{"c", 1, 1, false}};
  // With no catalog, prune keeps every list.
  EXPECT_FALSE(fw.prune());  // an empty catalog removes nothing
  EXPECT_EQ(fw.lists.size(), 3u);
  fw.catalog = {Preset{"C", "c", ""}};
  // a is neither own nor in the catalog, so it goes; true says the lists changed.
  EXPECT_TRUE(fw.prune());
  EXPECT_EQ(fw.lists, (std::vector<List>{List{"b", 1, 1, true}, List{"c", 1, 1, false}}));
  // A second prune changes nothing and returns false.
  EXPECT_FALSE(fw.prune());
}

TEST(FirewallEdits, TakeMirrorReplacesCatalogGrayAndTime) {
  Firewall fw;
  fw.lists = {List{"a", 1, 1, false}};
  fw.catalog = {Preset{"A", "a", ""}};
  fw.gray = {"old"};
  // The empty catalog replaces the old one but prunes nothing, so the result is false.
  EXPECT_FALSE(fw.take_mirror({}, {}, 42));
  EXPECT_TRUE(fw.catalog.empty());
  EXPECT_TRUE(fw.gray.empty());
  EXPECT_EQ(fw.catalog_updated, 42);
  EXPECT_EQ(fw.lists.size(), 1u);
  // With only B on offer, a is no longer offered and not own, so it is removed.
  EXPECT_TRUE(fw.take_mirror({Preset{"B", "b", ""}}, {"g"}, 43));
  EXPECT_TRUE(fw.lists.empty());
  EXPECT_EQ(fw.gray, std::set<std::string>{"g"});
}

TEST(FirewallEdits, TopicsListDistinctGroupsAfterAll) {
  Firewall fw;
  // All comes first even with no catalog.
  EXPECT_EQ(fw.topics(), std::vector<std::string>{"All"});
  fw.catalog = {Preset{"1", "u", "Ads"}, Preset{"2", "u", ""}, Preset{"3", "u", "Ads"}, Preset{"4", "u", "All"},
                Preset{"5", "u", "Privacy"}};
  // Each group appears once, with empty groups and a group named All left out.
  EXPECT_EQ(fw.topics(), (std::vector<std::string>{"All", "Ads", "Privacy"}));
}

TEST(FirewallLabels, TextPerCondition) {
  Networks networks;
  networks.map["aa:bb"] = Network{"Home", "Wi-Fi", false};
  auto label = [&](When w) { return w.label(networks); };
  EXPECT_EQ(label({}), "Always");
  // A known network shows its name; an unknown key is shown as it is.
  EXPECT_EQ(label({When::Network{"aa:bb"}}), "On Home");
  EXPECT_EQ(label({When::Network{"10.0.0.1@en0"}}), "On 10.0.0.1@en0");
  EXPECT_EQ(label({When::Metered{}}), "On metered networks");
  EXPECT_EQ(label({When::PaidHours{}}), "Outside free hours");
  // OverToday is shown in decimal gigabytes with two decimals, or as a whole number when it
  // divides exactly.
  EXPECT_EQ(label({When::OverToday{1500000000}}), "After 1.50 GB a day");
  EXPECT_EQ(label({When::OverToday{1000000000}}), "After 1 GB a day");
  EXPECT_EQ(label({When::PlanOver{80}}), "Once the plan is 80% used");
}

// ---------------------------------------------------------------- due downloads

TEST(FirewallDue, CatalogAfterADayAndFiveMinutesAfterATry) {
  Firewall fw;
  int64_t now = 1700000000;
  // Zero times mean never, so the catalog is due at once.
  EXPECT_TRUE(fw.catalog_due(now));  // never downloaded, never tried
  fw.catalog_updated = now - 86400;
  // Exactly a day after an update is not stale; one second more is.
  EXPECT_FALSE(fw.catalog_due(now));
  EXPECT_TRUE(fw.catalog_due(now + 1));
  fw.catalog_tried = now - 200;
  // A try 200 s ago holds the catalog back until more than 300 s have passed; now + 101 is 301 s
  // after it.
  EXPECT_FALSE(fw.catalog_due(now + 1));
  EXPECT_FALSE(fw.catalog_due(now + 100));
  EXPECT_TRUE(fw.catalog_due(now + 101));
}

TEST(FirewallDue, ListsWhenOneIsStaleNoneRunsAndNoTryWithinFiveMinutes) {
  Firewall fw;
  int64_t now = 1700000000;
  // With no lists nothing is due.
  EXPECT_FALSE(fw.lists_due(now));  // no lists
  fw.lists = {List{"a", 0, now, false}, List{"b", 0, now - 86400, false}};
  EXPECT_FALSE(fw.lists_due(now));
  // b is exactly a day old at now and stale one second later; one stale list is enough.
  EXPECT_TRUE(fw.lists_due(now + 1));
  fw.fetching = true;
  // Never due while a run is going.
  EXPECT_FALSE(fw.lists_due(now + 1));
  fw.fetching = false;
  fw.lists_tried = now;
  // 300 s after the last run is too soon; 301 s is not.
  EXPECT_FALSE(fw.lists_due(now + 300));
  EXPECT_TRUE(fw.lists_due(now + 301));
}

// ---------------------------------------------------------------- rules table

std::string table(const Firewall& fw) {
  // of copies ask_known and gray into the table; add takes every rule, since no moment is given
  // here.
  Compiled c = Compiled::of(fw);
  for (const auto& r : fw.rules) c.add(r);
  return *store::to_json(c);
}

TEST(RulesTable, EmptyTableWithAskingOff) { EXPECT_EQ(table(Firewall{}), R"({"apps":{}})"); }

TEST(RulesTable, TheExampleWithAskingOn) {
  Firewall fw;
  fw.ask_known = std::set<std::string>{"Purlow", "Music", "Mail"};
  fw.rules = {Rule::block("Music", std::nullopt, {}), Rule::block("Mail", "tracker.example", {})};
  // Mail has only a host rule, so it has no any key; known is sorted.
  EXPECT_EQ(table(fw), R"({"apps":{"Mail":{"hosts":{"tracker.example":false}},"Music":{"any":false,"hosts":{}}},)"
                       R"("known":["Mail","Music","Purlow"]})");
}

TEST(RulesTable, AskingOnWithNoRulesListsKnownApps) {
  Firewall fw;
  fw.ask_known = std::set<std::string>{"b", "Purlow", "a"};
  EXPECT_EQ(table(fw), R"({"apps":{},"known":["Purlow","a","b"]})");
  fw.ask_known->clear();
  // An empty known list is still written, unlike null.
  EXPECT_EQ(table(fw), R"({"apps":{},"known":[]})");
}

TEST(RulesTable, GrayWithoutKnownWhileAskingIsOff) {
  Firewall fw;
  fw.gray = {"com.apple.y", "com.apple.x"};
  // gray appears on its own, without known, while asking is off.
  EXPECT_EQ(table(fw), R"({"apps":{},"gray":["com.apple.x","com.apple.y"]})");
}

TEST(RulesTable, DenyBeatsAllowWithinAScopeInEitherOrder) {
  Firewall fw;
  fw.rules = {rule("A", "h.example", true), rule("A", "h.example", false),  // host: allow then deny
              rule("A", std::nullopt, false), rule("A", std::nullopt, true),  // app: deny then allow
              rule("A", "other.example", true), rule("A", "other.example", true),
              rule("B", "Up.Example", true)};
  // Within one app and scope a deny wins over an allow in either order, and repeated allows merge.
  // Host names stay as written.
  EXPECT_EQ(table(fw), R"({"apps":{"A":{"any":false,"hosts":{"h.example":false,"other.example":true}},)"
                       R"("B":{"hosts":{"Up.Example":true}}}})");
}

TEST(RulesTable, AppWideAndHostRulesStayApart) {
  Firewall fw;
  fw.rules = {rule("A", std::nullopt, true), rule("A", "h", false)};
  // The app-wide value and the host values are separate keys.
  EXPECT_EQ(table(fw), R"({"apps":{"A":{"any":true,"hosts":{"h":false}}}})");
}

TEST(RulesTable, AppsInByteOrder) {
  Firewall fw;
  fw.rules = {rule("b", std::nullopt, true), rule("B", std::nullopt, true), rule("\xC3\xA9", std::nullopt, true),
              rule("a\"q", std::nullopt, true)};
  // Byte order puts uppercase first and multibyte names last; quotes inside names are escaped.
  EXPECT_EQ(table(fw), "{\"apps\":{\"B\":{\"any\":true,\"hosts\":{}},\"a\\\"q\":{\"any\":true,\"hosts\":{}},"
                       "\"b\":{\"any\":true,\"hosts\":{}},\"\xC3\xA9\":{\"any\":true,\"hosts\":{}}}}");
}

TEST(BlockList, SortedDistinctCompactArray) {
  // An empty set gives [].
  EXPECT_EQ(rules::blocklist_text({}), "[]");
  // Repeats collapse to one entry.
  EXPECT_EQ(rules::blocklist_text({"tracker.example.com", "ads.example.net", "tracker.example.com"}),
            R"(["ads.example.net","tracker.example.com"])");
  // Byte order, also where names share their first eight bytes or one is the start of another.
  EXPECT_EQ(rules::blocklist_text({"b", "a-b", "a_b", "a.b", "a", "abcdefgh.y", "abcdefgh.x", "abcdefgh", "abcdefg",
                                   "abcdefgh.x", "\xC3\xA9.example", "z.example"}),
            R"(["a","a-b","a.b","a_b","abcdefg","abcdefgh","abcdefgh.x","abcdefgh.y","b","z.example",")" "\xC3\xA9" R"(.example"])");
}

}  // namespace
