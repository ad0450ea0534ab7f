// The filter's verdict: reading the rules table and the block list, widening a
// host to its parent domains, canonical addresses, and the order of precedence.
#include <gtest/gtest.h>

#include <cctype>

#include "extension/events.h"
#include "extension/rules.h"
#include "extension/strict_json.h"

using namespace PurlowFilter;

namespace {

// Decodes a table for a test row; a failed decode is recorded as a test failure, and an empty
// `Rules` is returned so the test goes on instead of dereferencing an empty optional.
Rules rules(const char* json) {
  auto r = Rules::decode(json);
  EXPECT_TRUE(r) << json;
  return r ? *r : Rules{};
}

// Same as `rules`, for a block list; the decoded list is moved out of the optional rather than
// copied.
Blocklist list(const char* json) {
  auto b = Blocklist::decode(json);
  EXPECT_TRUE(b) << json;
  return b ? std::move(*b) : Blocklist{};
}

// Copies views into owned strings so that `EXPECT_EQ` compares and prints their text.
std::vector<std::string> strings(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(Suffixes, HostThenEachParentMostSpecificFirst) {
  using V = std::vector<std::string>;
  EXPECT_EQ(strings(suffixes("a.b.c")), (V{"a.b.c", "b.c", "c"}));
  EXPECT_EQ(strings(suffixes("a.b.")), (V{"a.b.", "b."}));
  EXPECT_EQ(strings(suffixes("10.0.0.1")), (V{"10.0.0.1", "0.0.1", "0.1", "1"}));
  EXPECT_EQ(strings(suffixes("com")), (V{"com"}));
  EXPECT_EQ(strings(suffixes("")), (V{""}));
  EXPECT_EQ(strings(suffixes(".x")), (V{".x", "x"}));
}

// Addresses are lower-cased, IPv6 zeros are compressed and a zone after '%' is dropped. A mapped
// IPv4 keeps its dotted tail. An octet with a leading zero makes the text no address at all.
TEST(CanonicalIP, AddressesTakeTheirCanonicalTextNamesGiveNone) {
  EXPECT_EQ(canonicalIP("fe80::1%en0"), "fe80::1");
  EXPECT_EQ(canonicalIP("2001:DB8:0:0:0:0:0:1"), "2001:db8::1");
  EXPECT_EQ(canonicalIP("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(canonicalIP("0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(canonicalIP("255.255.255.255"), "255.255.255.255");
  EXPECT_EQ(canonicalIP("1.20.199.0"), "1.20.199.0");
  EXPECT_EQ(canonicalIP("%%10.0.0.1%x"), "10.0.0.1");  // the first non-empty piece
  EXPECT_EQ(canonicalIP("::ffff:1.2.3.4"), "::ffff:1.2.3.4");
  EXPECT_EQ(canonicalIP("example.com"), std::nullopt);
  EXPECT_EQ(canonicalIP(""), std::nullopt);
  EXPECT_EQ(canonicalIP("010.0.0.1"), std::nullopt);
}

// "known" holds "Mail" twice but counts two entries, so repeats collapse. The unknown key "other"
// is read past whatever it holds.
TEST(RulesDecode, ReadsEveryKeyWhenPresentAndDefaultsTheRest) {
  Rules r = rules(R"({"apps":{"Mail":{"hosts":{"tracker.example":false}},"Music":{"any":false,"hosts":{}}},"known":["Mail","Music","Mail"],"gray":["com.apple.x"],"other":[1]})");
  ASSERT_EQ(r.apps.size(), 2u);
  EXPECT_EQ(r.apps.at("Mail").any, std::nullopt);
  EXPECT_EQ(r.apps.at("Mail").hosts.at("tracker.example"), false);
  EXPECT_EQ(r.apps.at("Music").any, false);
  ASSERT_TRUE(r.known);
  EXPECT_EQ(r.known->size(), 2u);
  ASSERT_TRUE(r.gray);
  EXPECT_TRUE(r.gray->contains("com.apple.x"));

  // An absent "known" or "gray" stays `nullopt`, which is not the same as an empty set: the
  // decision table asks only when "known" is present.
  Rules empty = rules("{}");
  EXPECT_TRUE(empty.apps.empty());
  EXPECT_FALSE(empty.known);
  EXPECT_FALSE(empty.gray);
  // An explicit null reads as absent, at app level as well as at the top.
  Rules nulls = rules(R"({"apps":{"A":{"any":null,"hosts":null}},"known":null,"gray":null})");
  EXPECT_FALSE(nulls.apps.at("A").any);
  EXPECT_FALSE(nulls.known);
}

// Decoding is all or nothing. A wrong type at any depth, a key repeated at any level, or anything
// after the one document fails the whole table, so a partly read table is never used.
TEST(RulesDecode, RejectsWrongTypesRepeatedKeysAndTrailingText) {
  for (const char* bad : {
           R"({"apps":{"A":{"hosts":[]}}})",           // hosts as an array
           R"({"apps":{"A":{"any":"yes"}}})",          // any as a string
           R"({"known":"Mail"})",                      // known as a string
           R"({"gray":[1]})",                          // a number in a set
           R"({"apps":{"A":{"hosts":{"x":1}}}})",      // a host mapped to a number
           R"({"apps":[]})",                           // apps as an array
           R"({"apps":{"A":null}})",                   // an app without an object
           R"([])",                                    // not an object
           R"({"apps":{}} x)",                         // trailing text
           R"({"apps":{}}{})",                         // two documents
           R"({"apps":{},"apps":{}})",                 // a repeated key
           R"({"apps":{"A":{"hosts":{"x":true,"x":false}}}})",
           R"({"apps":{"A":{},"A":{}}})",
           "",
       }) {
    EXPECT_FALSE(Rules::decode(bad)) << bad;
  }
}

// Documents any peer may send that would make the daemon build gigabytes: each
// is refused once the parser reaches the excess.
TEST(RulesDecode, RefusesDocumentsNestedTooDeepOrHoldingTooMany) {
  // 33,554,432 openings and as many closings make 67,108,864 bytes. Decoding must stop at the
  // depth bound, not after building every level.
  const size_t brackets = 32u << 20;  // a 64 MiB frame
  std::string arrays = std::string(brackets, '[') + std::string(brackets, ']');
  std::string objects;
  // 100,000 objects, each nested in the one before under key "x", closed by 100,000 braces.
  for (int i = 0; i < 100000; ++i) objects += R"({"x":)";
  objects += "1" + std::string(100000, '}');
  std::string many = R"({"known":[)";
  // kMaxValues + 1 strings, one past the bound; only the first has no leading comma.
  for (size_t i = 0; i <= kMaxValues; ++i) many += i ? ",\"a\"" : "\"a\"";
  many += "]}";
  for (const std::string* bad : {&arrays, &objects, &many}) {
    // The same excess under an unknown key must also be refused, so a skipped value is bounded
    // like a read one.
    std::string under_unknown_key = R"({"apps":{},"other":)" + *bad + "}";
    EXPECT_FALSE(Rules::decode(*bad)) << bad->substr(0, 16);
    EXPECT_FALSE(Rules::decode(under_unknown_key)) << bad->substr(0, 16);
    // `read_pins` must refuse the same three documents.
    EXPECT_FALSE(read_pins(*bad)) << bad->substr(0, 16);
  }
  // What the app sends stays well inside the bounds.
  EXPECT_TRUE(Rules::decode(R"({"apps":{"A":{"any":true,"hosts":{"x":false}}},"known":["A"],"other":[[[[1]]]]})"));
}

TEST(BlocklistDecode, RefusesMoreNamesThanItHolds) {
  std::string json = "[";
  // All kMaxEntries + 1 entries are the same empty name, which collapses to one, yet the decode
  // fails: the bound counts entries read, not distinct names.
  for (size_t i = 0; i <= Blocklist::kMaxEntries; ++i) json += i ? ",\"\"" : "\"\"";
  json += "]";
  EXPECT_FALSE(Blocklist::decode(json));
}

TEST(BlocklistDecode, AnArrayOfStringsOnly) {
  // Five entries with one repeat give size 4. The empty name is kept as an entry. Lookup is exact:
  // no case folding and no parent match.
  Blocklist b = list(R"(["ads.example.net","tracker.example.com","ads.example.net","Caps.Example",""])");
  EXPECT_EQ(b.size(), 4u);
  EXPECT_TRUE(b.contains("ads.example.net"));
  EXPECT_TRUE(b.contains("Caps.Example"));
  EXPECT_FALSE(b.contains("caps.example"));  // no case folding
  EXPECT_TRUE(b.contains(""));
  EXPECT_FALSE(b.contains("example.net"));
  EXPECT_EQ(list("[]").size(), 0u);
  EXPECT_FALSE(Blocklist{}.contains("x"));
  // Refused: an empty input, an object, a non-string element, a nested array, trailing text, a
  // trailing comma, two documents, a bare string and null.
  for (const char* bad : {"", "{}", "[1]", "[[\"a\"]]", "[\"a\"] x", "[\"a\",]", "[\"a\"][]", "\"a\"", "null"})
    EXPECT_FALSE(Blocklist::decode(bad)) << bad;
}

TEST(BlocklistDecode, ManyNamesAllFound) {
  std::string json = "[";
  // Names "0.example" to "4999.example"; each must be found, and one past the end must not.
  for (int i = 0; i < 5000; ++i) json += (i ? ",\"" : "\"") + std::to_string(i) + ".example\"";
  json += "]";
  Blocklist b = list(json.c_str());
  EXPECT_EQ(b.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(b.contains(std::to_string(i) + ".example"));
  EXPECT_FALSE(b.contains("5000.example"));
}

// One row: the rules, the block list, the connection and the answer.
struct Case {
  // The row's description, also turned into the test's name.
  const char* what;
  const char* rules;
  const char* blocked;
  const char* app;
  // Absent means the flow has no host name, so no name candidates are tried.
  std::optional<std::string> host;
  std::optional<std::string> ip;
  // True for a program exempt from being asked; the rows show it is still bound by the block list
  // and its rules.
  bool apple;
  Decision want;
};

class Decide : public ::testing::TestWithParam<Case> {};

TEST_P(Decide, FollowsTheOrderOfPrecedence) {
  const Case& c = GetParam();
  Rules r = rules(c.rules);
  Blocklist b = list(c.blocked);
  // The views point into the row held by `GetParam`, which outlives the `decide` call.
  std::optional<std::string_view> host, ip;
  if (c.host) host = *c.host;
  if (c.ip) ip = *c.ip;
  EXPECT_EQ(decide(r, b, c.app, host, ip, c.apple), c.want) << c.what;
}

// One-letter names keep each table row on one line.
constexpr auto A = Decision::allow;
constexpr auto D = Decision::deny;
constexpr auto Q = Decision::ask;

// The rows fix the precedence. A host rule on any candidate answers first: names from the most
// specific, then the address. The block list comes next, then the app-wide rule. Asking comes only
// when "known" is present, lacks the app, and the program is not exempt; otherwise the flow is
// allowed. The address is one candidate, never split: a 16-label host plus the address make
// seventeen, and "4" matches none. With no host, neither "" rule nor "" list entry is tried.
INSTANTIATE_TEST_SUITE_P(
    Table, Decide,
    ::testing::Values(
        Case{"host rule on the domain matches it", R"({"apps":{"M":{"hosts":{"example.com":false}}}})", "[]", "M", "example.com", std::nullopt, false, D},
        Case{"host rule on the domain matches a subdomain", R"({"apps":{"M":{"hosts":{"example.com":false}}}})", "[]", "M", "mail.example.com", std::nullopt, false, D},
        Case{"host rule does not match a longer label", R"({"apps":{"M":{"hosts":{"example.com":false}}}})", "[]", "M", "badexample.com", std::nullopt, false, A},
        Case{"a top-level label matches every host under it", R"({"apps":{"M":{"hosts":{"com":false}}}})", "[]", "M", "a.b.com", std::nullopt, false, D},
        Case{"an IPv4 host is also looked up by its tails", R"({"apps":{"M":{"hosts":{"0.1":false}}}})", "[]", "M", "10.0.0.1", "10.0.0.1", false, D},
        Case{"app-wide allow does not beat the block list", R"({"apps":{"M":{"any":true,"hosts":{}}}})", R"(["ads.example"])", "M", "x.ads.example", std::nullopt, false, D},
        Case{"a host allow beats the block list", R"({"apps":{"M":{"hosts":{"ads.example":true}}}})", R"(["ads.example"])", "M", "ads.example", std::nullopt, false, A},
        Case{"a host allow beats an app-wide deny", R"({"apps":{"M":{"any":false,"hosts":{"ok.example":true}}}})", "[]", "M", "ok.example", std::nullopt, false, A},
        Case{"a host deny beats an app-wide allow", R"({"apps":{"M":{"any":true,"hosts":{"bad.example":false}}}})", "[]", "M", "bad.example", std::nullopt, false, D},
        Case{"the most specific candidate wins", R"({"apps":{"M":{"hosts":{"example.com":true,"a.example.com":false}}}})", "[]", "M", "a.example.com", std::nullopt, false, D},
        Case{"the address rule applies after every name failed", R"({"apps":{"M":{"hosts":{"1.2.3.4":false}}}})", "[]", "M", "x.example", "1.2.3.4", false, D},
        Case{"a name rule comes before the address rule", R"({"apps":{"M":{"hosts":{"1.2.3.4":false,"example":true}}}})", "[]", "M", "x.example", "1.2.3.4", false, A},
        Case{"an app-wide deny", R"({"apps":{"M":{"any":false,"hosts":{}}}})", "[]", "M", "x", std::nullopt, false, D},
        Case{"an app-wide allow", R"({"apps":{"M":{"any":true,"hosts":{}}}})", "[]", "M", "x", std::nullopt, false, A},
        Case{"the block list by the address", "{}", R"(["1.2.3.4"])", "M", "x.example", "1.2.3.4", false, D},
        Case{"the block list by the eighth candidate", "{}", R"(["example"])", "M", "a.b.c.d.e.f.g.example", std::nullopt, false, D},
        Case{"the block list by the ninth candidate", "{}", R"(["example"])", "M", "a.b.c.d.e.f.g.h.example", std::nullopt, false, D},
        Case{"the block list by the address after nine names", "{}", R"(["1.2.3.4"])", "M", "a.b.c.d.e.f.g.h.example", "1.2.3.4", false, D},
        Case{"the block list by none of seventeen candidates", "{}", R"(["x.example","a.b","4"])", "M", "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.example", "1.2.3.4", false, A},
        Case{"the block list is exact about case", "{}", R"(["ADS.example"])", "M", "ads.example", std::nullopt, false, A},
        Case{"known present and empty: asked", R"({"apps":{},"known":[]})", "[]", "M", "x", std::nullopt, false, Q},
        Case{"known lists the app: allowed", R"({"apps":{},"known":["M"]})", "[]", "M", "x", std::nullopt, false, A},
        Case{"known absent: never asked", R"({"apps":{}})", "[]", "M", "x", std::nullopt, false, A},
        Case{"an exempt program is not asked", R"({"apps":{},"known":[]})", "[]", "M", "x", std::nullopt, true, A},
        Case{"an exempt program is still blocked by list", R"({"apps":{},"known":[]})", R"(["x"])", "Unknown", "x", std::nullopt, true, D},
        Case{"an exempt program still follows its rules", R"({"apps":{"Unknown":{"any":false}},"known":[]})", "[]", "Unknown", "x", std::nullopt, true, D},
        Case{"any matching rule answers before asking", R"({"apps":{"M":{"hosts":{"x":true}}},"known":[]})", "[]", "M", "x", std::nullopt, false, A},
        Case{"no host and no address: the app-wide rule decides", R"({"apps":{"M":{"any":false,"hosts":{"":true}}}})", R"([""])", "M", std::nullopt, std::nullopt, false, D},
        Case{"no host and no address: asking decides", R"({"apps":{},"known":[]})", R"([""])", "M", std::nullopt, std::nullopt, false, Q},
        Case{"another app's rules do not apply", R"({"apps":{"N":{"any":false}}})", "[]", "M", "x", std::nullopt, false, A}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Non-alphanumeric characters become '_': "an app-wide deny" becomes "an_app_wide_deny". The
      // cast to unsigned char keeps `isalnum` defined for bytes above 127.
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });
