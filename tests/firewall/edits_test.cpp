// A user's pending edits put onto newer rules in force: each edit goes in
// where the rules in force still hold what it changed, every newer change
// made elsewhere stays, and an edit whose rule another change replaced is
// named, not put over it.
#include "firewall/edits.h"

#include <gtest/gtest.h>

#include "firewall/rules.h"
#include "framework/json.h"
#include "usage/store.h"

namespace {

// Parses the JSON through read_json into a fresh Compiled. A parse failure is recorded as a test
// failure carrying the text, but t is still returned, so the row runs on and fails again at its
// comparisons.
Compiled table(std::string_view text) {
  Compiled t;
  EXPECT_TRUE(json::parse(text, [&](json::Reader& r) { return read_json(r, t); })) << text;
  return t;
}

// Serialises through store::to_json and dereferences the result, so every table compared must
// serialise. Rows compare this text, so a want must be in the writer's form: input
// {"curl":{"any":false}} comes out as {"curl":{"any":false,"hosts":{}}}, and keys come out in byte
// order, so Spotify sorts before steam.
std::string text(const Compiled& t) { return *store::to_json(t); }

// The edits that turn `before` into `after` in this user's own table, put
// onto `in_force`.
struct Row {
  // Printed with any failing expectation so the row can be found.
  const char* what;
  // Only the difference between before and after counts as edits, so a rule present in both (like
  // "old" in the second row) is no edit and never reaches in_force.
  const char* before;
  const char* after;
  const char* in_force;
  const char* want;
  // Texts that apply returns for edits it would not put in, in its order. For example, removing
  // curl's block where curl is now allowed gives "no rule for curl", and in_force keeps the allow.
  std::vector<std::string> lapsed;
};

TEST(PendingEdits, GoOntoNewerRulesInForceRuleByRule) {
  const std::vector<Row> rows = {
      {"an added block joins newer blocks", R"({"apps":{}})", R"({"apps":{"steam":{"any":false}}})",
       R"({"apps":{"Spotify":{"any":false,"hosts":{}},"zoom":{"any":false,"hosts":{}}}})",
       R"({"apps":{"Spotify":{"any":false,"hosts":{}},"steam":{"any":false,"hosts":{}},"zoom":{"any":false,"hosts":{}}}})",
       {}},
      {"rules this copy holds but never changed stay out", R"({"apps":{"old":{"any":false}}})",
       R"({"apps":{"old":{"any":false},"steam":{"any":false}}})", R"({"apps":{"zoom":{"any":false,"hosts":{}}}})",
       R"({"apps":{"steam":{"any":false,"hosts":{}},"zoom":{"any":false,"hosts":{}}}})", {}},
      {"a removal takes out only its rule", R"({"apps":{"curl":{"any":false}}})", R"({"apps":{}})",
       R"({"apps":{"curl":{"any":false,"hosts":{}},"zoom":{"any":false,"hosts":{}}}})",
       R"({"apps":{"zoom":{"any":false,"hosts":{}}}})", {}},
      {"a host's rule beside the app's own", R"({"apps":{}})", R"({"apps":{"mail":{"hosts":{"a.example":false}}}})",
       R"({"apps":{"mail":{"any":true,"hosts":{"b.example":true}}}})",
       R"({"apps":{"mail":{"any":true,"hosts":{"a.example":false,"b.example":true}}}})", {}},
      {"the last host's rule removed takes the app out", R"({"apps":{"mail":{"hosts":{"a.example":false}}}})",
       R"({"apps":{}})", R"({"apps":{"mail":{"hosts":{"a.example":false}}}})", R"({"apps":{}})", {}},
      {"an edit already in force changes nothing", R"({"apps":{}})", R"({"apps":{"curl":{"any":false}}})",
       R"({"apps":{"curl":{"any":false,"hosts":{}}}})", R"({"apps":{"curl":{"any":false,"hosts":{}}}})", {}},
      {"a rule another change turned the other way stays as it is",
       R"({"apps":{"curl":{"any":false}}})", R"({"apps":{}})", R"({"apps":{"curl":{"any":true,"hosts":{}}}})",
       R"({"apps":{"curl":{"any":true,"hosts":{}}}})", {"no rule for curl"}},
      {"a rule another change put in first stays as it is", R"({"apps":{}})",
       R"({"apps":{"mail":{"hosts":{"a.example":true}}}})", R"({"apps":{"mail":{"hosts":{"a.example":false}}}})",
       R"({"apps":{"mail":{"hosts":{"a.example":false}}}})", {"Allow a.example for mail"}},
      {"asking turned on brings this user's known apps", R"({"apps":{}})", R"({"apps":{},"known":["Purlow","a"]})",
       R"({"apps":{"zoom":{"any":false,"hosts":{}}}})",
       R"({"apps":{"zoom":{"any":false,"hosts":{}}},"known":["Purlow","a"]})", {}},
      {"asking turned on where another turned it on keeps theirs", R"({"apps":{}})",
       R"({"apps":{},"known":["Purlow","a"]})", R"({"apps":{},"known":["Purlow","b"]})",
       R"({"apps":{},"known":["Purlow","b"]})", {}},
      {"asking turned off", R"({"apps":{},"known":["a"]})", R"({"apps":{}})", R"({"apps":{},"known":["a","b"]})",
       R"({"apps":{}})", {}},
      {"asking left alone stays as in force", R"({"apps":{},"known":["a"]})",
       R"({"apps":{"steam":{"any":false}},"known":["a"]})", R"({"apps":{}})",
       R"({"apps":{"steam":{"any":false,"hosts":{}}}})", {}},
      {"the graylist last downloaded", R"({"apps":{},"gray":["x"]})", R"({"apps":{},"gray":["y"]})",
       R"({"apps":{},"gray":["z"]})", R"({"apps":{},"gray":["y"]})", {}},
      {"a list joined goes beside the lists in force", R"({"apps":{}})", R"({"apps":{},"lists":["a"]})",
       R"({"apps":{},"lists":["b"]})", R"({"apps":{},"lists":["a","b"]})", {}},
      {"a list left takes out that list alone", R"({"apps":{},"lists":["a","b"]})", R"({"apps":{},"lists":["b"]})",
       R"({"apps":{},"lists":["a","c"]})", R"({"apps":{},"lists":["c"]})", {}},
      {"a rule changed alone leaves the lists in force", R"({"apps":{},"lists":["a"]})",
       R"({"apps":{"x":{"any":false}},"lists":["a"]})", R"({"apps":{},"lists":["b"]})",
       R"({"apps":{"x":{"any":false,"hosts":{}}},"lists":["b"]})", {}},
      {"rules in force that say no lists take this user's", R"({"apps":{},"lists":["a"]})",
       R"({"apps":{},"lists":["a","b"]})", R"({"apps":{}})", R"({"apps":{},"lists":["a","b"]})", {}},
  };
  // Each row parses its own in_force, so one row's result never feeds the next.
  for (const auto& row : rows) {
    Compiled in_force = table(row.in_force);
    edits::Edits made = edits::between(table(row.before), table(row.after));
    // apply changes in_force in place and returns what lapsed. An edit that is already in force,
    // as in the sixth row, changes nothing and lapses nothing.
    std::vector<std::string> lapsed = edits::apply(made, in_force);
    EXPECT_EQ(text(in_force), row.want) << row.what;
    EXPECT_EQ(lapsed, row.lapsed) << row.what;
  }
}

// Edits made one after another are one edit from the first state to the
// last; a rule put back where it was is no edit at all.
TEST(PendingEdits, LaterEditsOfOneRuleWin) {
  // The four states: a is empty; b blocks curl and zoom; c allows curl and turns asking on with
  // known x; d allows curl with asking off.
  Compiled a = table(R"({"apps":{}})"), b = table(R"({"apps":{"curl":{"any":false},"zoom":{"any":false}}})"),
           c = table(R"({"apps":{"curl":{"any":true}},"known":["x"]})"), d = table(R"({"apps":{"curl":{"any":true}}})");
  edits::Edits made = edits::between(a, b);
  // Composing a to b with b to c cancels zoom's add and removal, and turns curl's block into an
  // allow. The next step then drops the known list c added, leaving only curl's allow, which is
  // exactly between(a, d).
  made.then(edits::between(b, c));
  made.then(edits::between(c, d));
  EXPECT_EQ(made, edits::between(a, d));
  // d back to a undoes curl's allow, so the composed edits lead from a to a and hold nothing.
  made.then(edits::between(d, a));
  EXPECT_TRUE(made.empty());
}

}  // namespace
