// Another window's rules in force set against the table this app last sent:
// what was added, removed and turned the other way, and how the page says it.
#include "firewall/in_force.h"

#include <gtest/gtest.h>

namespace {

using filter::InForce;
using filter::RuleChange;
using Kind = RuleChange::Kind;

// An app-wide rule carries no host (nullopt); a host's rule names one host of the app.
InForce::Rule app(const char* name, bool allow) { return {name, std::nullopt, allow}; }
InForce::Rule host(const char* name, const char* h, bool allow) { return {name, h, allow}; }

TEST(InForceChanges, EachRuleIsAddedRemovedTurnedOrLeftOut) {
  struct Row {
    const char* what;
    std::vector<InForce::Rule> before, after;
    std::vector<RuleChange> changes;
  };
  // Rules are matched by app and host, whatever their order ("unchanged" lists them swapped).
  // Changes come out in app-name order, with the app-wide rule before a host's.
  const std::vector<Row> rows = {
      {"nothing either side", {}, {}, {}},
      {"unchanged", {app("curl", false), host("mail", "a.example", true)},
       {host("mail", "a.example", true), app("curl", false)}, {}},
      {"added", {}, {app("curl", false)}, {{Kind::added, app("curl", false)}}},
      {"removed", {app("firefox", true)}, {}, {{Kind::removed, app("firefox", true)}}},
      {"turned", {app("curl", true)}, {app("curl", false)}, {{Kind::turned, app("curl", false)}}},
      // An app-wide rule and a host's rule of the same app are different
      // rules; the app-wide one comes first.
      {"app-wide against a host's",
       {app("mail", false)},
       {host("mail", "a.example", false)},
       {{Kind::removed, app("mail", false)}, {Kind::added, host("mail", "a.example", false)}}},
      {"in name order, mixed",
       {app("b", true), app("d", true), host("c", "x.example", true)},
       {app("a", false), app("b", false), host("c", "x.example", true)},
       {{Kind::added, app("a", false)}, {Kind::turned, app("b", false)}, {Kind::removed, app("d", true)}}},
  };
  // A verdict that differs for the same key is one turned change carrying the new verdict, not a
  // removal plus an addition.
  for (const auto& row : rows) EXPECT_EQ(filter::changes(row.before, row.after), row.changes) << row.what;
}

TEST(InForceChanges, TheSentTableIsReadBack) {
  // "any" gives the app-wide rule and each "hosts" entry a host rule. An empty hosts object adds
  // nothing, and mail without "any" gets no app-wide rule.
  EXPECT_EQ(filter::table_rules(R"({"apps":{"curl":{"any":false,"hosts":{}},"mail":{"hosts":{"a.example":true}}}})"),
            (std::vector<InForce::Rule>{app("curl", false), host("mail", "a.example", true)}));
  // Empty or unparsable text gives no rules rather than an error.
  EXPECT_TRUE(filter::table_rules("").empty());
  EXPECT_TRUE(filter::table_rules("{not json").empty());
}

TEST(InForceChanges, ThePageSaysTheFirstFewAndCountsTheRest) {
  // blocked is the block list's size in force, the number in "blocklist now N domains".
  InForce held;
  held.blocked = 3;
  struct Row {
    std::vector<RuleChange> changes;
    // The blocklist part is said only when this differs from held.blocked. 3 against 3 says
    // nothing, while 120, 0 and none (nullopt) all say it.
    std::optional<uint64_t> sent_names;
    std::string said;
  };
  const std::vector<Row> rows = {
      {{}, 3, ""},
      {{{Kind::added, app("curl", false)}, {Kind::removed, app("firefox", true)}},
       3,
       "added Block curl, removed Allow firefox"},
      {{{Kind::turned, host("mail", "a.example", true)}}, 3, "turned a.example for mail to Allow"},
      {{}, 120, "blocklist now 3 domains"},
      {{}, std::nullopt, "blocklist now 3 domains"},  // this app sent none
      {{{Kind::added, app("a", false)},
        {Kind::added, app("b", false)},
        {Kind::added, app("c", true)},
        {Kind::removed, app("d", false)}},
       0,
       "blocklist now 3 domains, added Block a, added Block b and 2 more"},
  };
  // The failure message is the expected text, so a wrong row names itself.
  for (const auto& row : rows) EXPECT_EQ(filter::describe(row.changes, held, row.sent_names), row.said) << row.said;
}

}  // namespace
