// Host naming: display hosts by the public suffix list, the tracker table,
// loading both from the data folder.
#include <gtest/gtest.h>

#include "usage/hosts.h"
#include "usage/store.h"
#include "testkit.h"

namespace {

const char* TRACKERS = R"({
  "trackers": {
    "ex": {"name": "Example Inc", "categoryId": 4, "extra": [1, 2]},
    "plain": {"name": "Plain Co"},
    "nullcat": {"name": "Null Cat", "categoryId": null},
    "unlisted": {"name": "Unlisted", "categoryId": 99}
  },
  "trackerDomains": {
    "example.com": "ex",
    "cdn.example.com": "plain",
    "nc.net": "nullcat",
    "ul.org": "unlisted",
    "orphan.io": "gone"
  },
  "categories": {"4": "Ad_Motivated_Tracking"},
  "version": 7
})";

}  // namespace

// Runs before any table is installed: first in this file (each test is also
// its own process under ctest).
TEST(Unloaded, LabelRule) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"mail.example.com", "example.com"},
                                         {"a.b.example.co.uk", "example.co.uk"},
                                         {"x.y.de", "x.y.de"},
                                         {"a.example.info", "example.info"},
                                         {"Printer", "printer"},
                                         {"", ""},
                                         {"...", ""}}) {
    EXPECT_EQ(hosts::domain(c.in), c.want) << c.in;
  }
  EXPECT_EQ(hosts::company("example.com"), std::nullopt);
}

TEST(Addresses, LocalAndPublicAddresses) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"192.168.1.20", "Local network"},
                                         {"10.0.0.1", "Local network"},
                                         {"172.31.255.1", "Local network"},
                                         {"169.254.3.4", "Local network"},
                                         {"127.0.0.1", "Local network"},
                                         {"172.32.0.1", "172.32.0.1"},
                                         {"100.64.0.1", "100.64.0.1"},
                                         {"8.8.8.8.", "8.8.8.8"},
                                         {"fe80::1%en0", "Local network"},
                                         {"fd12::1", "Local network"},
                                         {"::1", "Local network"},
                                         {"2001:DB8::1%en0", "2001:db8::1"},
                                         {"::", "::"},
                                         {"::FFFF:10.0.0.1", "::ffff:10.0.0.1"}}) {
    EXPECT_EQ(hosts::domain(c.in), c.want) << c.in;
  }
}

TEST(Suffixes, ParseFileLines) {
  auto s = hosts::Suffixes::parse(
      "// comment\n\n  com  \r\nCO.UK\r\n!x.y\n*.y\n// ===BEGIN ICANN DOMAINS===\nΕΛ\n"
      "===END ICANN DOMAINS===\nblogspot.com\n");
  EXPECT_EQ(s.rules, (hosts::TextSet{"com", "co.uk", "ελ"}));
  EXPECT_EQ(s.wildcards, (hosts::TextSet{"y"}));
  EXPECT_EQ(s.exceptions, (hosts::TextSet{"x.y"}));
  auto none = hosts::Suffixes::parse("// nothing\n");
  EXPECT_TRUE(none.rules.empty() && none.wildcards.empty() && none.exceptions.empty());
}

TEST(Trackers, ParseRules) {
  auto t = hosts::Trackers::parse(TRACKERS);
  ASSERT_TRUE(t);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(t->map.size(), 4u);
  EXPECT_EQ(t->map.at("example.com"), P("Example Inc", "Ad Motivated Tracking"));
  EXPECT_EQ(t->map.at("cdn.example.com"), P("Plain Co", ""));
  EXPECT_EQ(t->map.at("nc.net"), P("Null Cat", ""));
  EXPECT_EQ(t->map.at("ul.org"), P("Unlisted", ""));
  EXPECT_FALSE(t->map.contains("orphan.io"));
}

TEST(Trackers, InvalidFilesGiveNone) {
  for (const char* bad : {
           "",
           "[]",
           R"({"trackers": {}, "trackerDomains": {}})",                                       // a member missing
           R"({"trackers": {"a": {"name": "A"}}, "trackerDomains": {"x.com": "b"}, "categories": {}})",  // no entry left
           R"({"trackers": {"a": {}}, "trackerDomains": {}, "categories": {}})",              // tracker without name
           R"({"trackers": {"a": {"name": "A", "categoryId": -1}}, "trackerDomains": {"x.com": "a"}, "categories": {}})",
           R"({"trackers": {}, "trackerDomains": {}, "categories": {}} x)",
           R"({"trackers": {}, "trackers": {}, "trackerDomains": {}, "categories": {}})",
       }) {
    EXPECT_FALSE(hosts::Trackers::parse(bad)) << bad;
  }
}

TEST(Tables, DomainByRulesWildcardsAndExceptions) {
  hosts::set(hosts::Suffixes::parse("com\nco.uk\n*.kawasaki.jp\n!city.kawasaki.jp\n"), *hosts::Trackers::parse(TRACKERS));
  struct Case {
    const char* in;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"Mail.Example.COM.", "example.com"},
                                         {"a.b.example.co.uk", "example.co.uk"},
                                         {"co.uk", "co.uk"},
                                         {"mail.city.kawasaki.jp", "city.kawasaki.jp"},
                                         {"a.b.kawasaki.jp", "a.b.kawasaki.jp"},
                                         {"x.y.zzz", "y.zzz"},
                                         {"x.y.de", "y.de"},
                                         {"Printer", "printer"},
                                         {"a..com", ".com"},
                                         {"host%en0.com", "host%en0.com"},
                                         {"10.0.0.1", "Local network"}}) {
    EXPECT_EQ(hosts::domain(c.in), c.want) << c.in;
  }
}

TEST(Tables, CompanyOfDomainOrNearestParent) {
  hosts::set(hosts::Suffixes::parse("com\n"), *hosts::Trackers::parse(TRACKERS));
  EXPECT_EQ(hosts::company("ads.cdn.example.com"), "Plain Co");
  EXPECT_EQ(hosts::company("x.example.com"), "Example Inc · Ad Motivated Tracking");
  EXPECT_EQ(hosts::company("example.com"), "Example Inc · Ad Motivated Tracking");
  EXPECT_EQ(hosts::company("ul.org"), "Unlisted");
  EXPECT_EQ(hosts::company("other.com"), std::nullopt);
  EXPECT_EQ(hosts::company("com"), std::nullopt);
}

TEST(Tables, FullPublicSuffixList) {
  auto text = testkit::read_file("/usr/share/publicsuffix/public_suffix_list.dat");
  ASSERT_FALSE(text.empty()) << "the publicsuffix package is a fixture";
  auto s = hosts::Suffixes::parse(text);
  EXPECT_TRUE(s.rules.contains("co.uk"));
  EXPECT_FALSE(s.rules.contains("blogspot.com"));  // private section
  hosts::set(std::move(s), *hosts::Trackers::parse(TRACKERS));
  EXPECT_EQ(hosts::domain("www.bbc.co.uk"), "bbc.co.uk");
  EXPECT_EQ(hosts::domain("x.blogspot.com"), "blogspot.com");
  EXPECT_EQ(hosts::domain("a.b.c.kobe.jp"), "b.c.kobe.jp");
  EXPECT_EQ(hosts::domain("www.city.kobe.jp"), "city.kobe.jp");
}

TEST(Tables, LoadInstallsOnlyBothFiles) {
  testkit::TempHome home;
  hosts::set(hosts::Suffixes::parse("com\n"), *hosts::Trackers::parse(TRACKERS));
  testkit::write_file(store::file("public_suffix_list.dat"), "co.uk\n");
  hosts::load();  // no trackers.json: nothing changes
  EXPECT_EQ(hosts::domain("a.b.co.uk"), "co.uk");
  testkit::write_file(store::file("trackers.json"), "{}");
  hosts::load();  // an invalid tracker file: nothing changes
  EXPECT_EQ(hosts::domain("a.b.co.uk"), "co.uk");
  testkit::write_file(store::file("trackers.json"),
                      R"({"trackers": {"a": {"name": "A"}}, "trackerDomains": {"a.co.uk": "a"}, "categories": {}})");
  testkit::write_file(store::file("public_suffix_list.dat"), "co.uk\n\xff\n");
  hosts::load();  // the list is not UTF-8: nothing changes
  EXPECT_EQ(hosts::company("a.co.uk"), std::nullopt);
  testkit::write_file(store::file("public_suffix_list.dat"), "co.uk\n");
  hosts::load();
  EXPECT_EQ(hosts::domain("a.b.co.uk"), "b.co.uk");
  EXPECT_EQ(hosts::company("x.a.co.uk"), "A");
}
