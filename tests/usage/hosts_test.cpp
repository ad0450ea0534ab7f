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

struct Case {
  const char* in;
  const char* want;
};

// The display host of each case's input.
void expect_domains(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(hosts::domain(c.in), c.want) << c.in;
}

}  // namespace

// Runs before any table is installed: first in this file (each test is also
// its own process under ctest).
TEST(Unloaded, LabelRule) {
  expect_domains({{"mail.example.com", "example.com"},
                  {"a.b.example.co.uk", "example.co.uk"},
                  {"x.y.de", "x.y.de"},
                  {"a.example.info", "example.info"},
                  {"Printer", "printer"},
                  {"", ""},
                  {"...", ""}});
  EXPECT_EQ(hosts::company("example.com"), std::nullopt);
}

TEST(Addresses, LocalAndPublicAddresses) {
  expect_domains({{"192.168.1.20", "Local network"},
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
                  {"::FFFF:10.0.0.1", "::ffff:10.0.0.1"}});
}

TEST(Suffixes, ParseFileLines) {
  auto s = hosts::Suffixes::parse(
      "// comment\n\n  com  \r\nCO.UK\r\n!x.y\n*.y\n// ===BEGIN ICANN DOMAINS===\nΕΛ\n"
      "===END ICANN DOMAINS===\nblogspot.com\n");
  EXPECT_EQ(s.rules, (hosts::TextSet{"com", "co.uk", "ελ", "xn--qxam"}));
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
  expect_domains({{"Mail.Example.COM.", "example.com"},
                  {"a.b.example.co.uk", "example.co.uk"},
                  {"co.uk", "co.uk"},
                  {"mail.city.kawasaki.jp", "city.kawasaki.jp"},
                  {"a.b.kawasaki.jp", "a.b.kawasaki.jp"},
                  {"x.y.zzz", "y.zzz"},
                  {"x.y.de", "y.de"},
                  {"Printer", "printer"},
                  {"a..com", ".com"},
                  {"host%en0.com", "host%en0.com"},
                  {"10.0.0.1", "Local network"}});
}

// Names arrive as DNS carries them (A-labels); the list writes its
// internationalised rules in Unicode. Its ICANN section has no such wildcard
// or exception today: the two here stand in for one.
TEST(Tables, InternationalisedRulesMatchALabels) {
  hosts::set(hosts::Suffixes::parse("cn\n公司.cn\nhk\n*.个人.hk\n!政府.个人.hk\n"), *hosts::Trackers::parse(TRACKERS));
  expect_domains({{"shishi.xn--55qx5d.cn", "shishi.xn--55qx5d.cn"},
                  {"WWW.Shishi.XN--55QX5D.cn.", "shishi.xn--55qx5d.cn"},
                  {"xn--55qx5d.cn", "xn--55qx5d.cn"},
                  {"www.shishi.公司.cn", "shishi.公司.cn"},
                  {"a.b.xn--ciqpn.hk", "a.b.xn--ciqpn.hk"},
                  {"www.a.b.xn--ciqpn.hk", "a.b.xn--ciqpn.hk"},
                  {"www.xn--mxtq1m.xn--ciqpn.hk", "xn--mxtq1m.xn--ciqpn.hk"},
                  {"a.b.政府.个人.hk", "政府.个人.hk"}});
}

// A line that is no valid name under IDNA (a label opening with a combining
// mark) is kept as written, and nothing else is added for it.
TEST(Suffixes, UnconvertibleRuleKeptAsWritten) {
  auto s = hosts::Suffixes::parse("\u0301x.test\n*.\u0301y.test\n");
  EXPECT_EQ(s.rules, (hosts::TextSet{"\u0301x.test"}));
  EXPECT_EQ(s.wildcards, (hosts::TextSet{"\u0301y.test"}));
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

// Registrable domains under the list's internationalised rules, as Debian's
// psl tool gives them for its ICANN section.
TEST(Tables, FullListInternationalisedRules) {
  auto text = testkit::read_file("/usr/share/publicsuffix/public_suffix_list.dat");
  ASSERT_FALSE(text.empty()) << "the publicsuffix package is a fixture";
  hosts::set(hosts::Suffixes::parse(text), *hosts::Trackers::parse(TRACKERS));
  expect_domains({{"shishi.xn--55qx5d.cn", "shishi.xn--55qx5d.cn"},                   // 公司.cn
                  {"a.b.xn--aroport-bya.ci", "b.xn--aroport-bya.ci"},                 // aéroport.ci
                  {"a.b.xn--mgba3a4fra.ir", "b.xn--mgba3a4fra.ir"},                   // ايران.ir
                  {"a.b.xn--hebda8b.xn--4dbrk0ce", "b.xn--hebda8b.xn--4dbrk0ce"},     // ממשל.ישראל
                  {"a.b.xn--8pvr4u.jp", "b.xn--8pvr4u.jp"},                           // 熊本.jp
                  {"a.b.xn--brnnysund-m8ac.no", "b.xn--brnnysund-m8ac.no"},           // brønnøysund.no
                  {"a.b.xn--h2breg3eve", "b.xn--h2breg3eve"},                         // भारतम्
                  {"a.b.xn--12c1fe0br.xn--o3cw4h", "b.xn--12c1fe0br.xn--o3cw4h"},     // ศึกษา.ไทย
                  {"a.b.xn--mk1bu44c", "b.xn--mk1bu44c"},                             // 닷컴
                  {"a.b.xn--ciqpn.hk", "b.xn--ciqpn.hk"},                             // 个人.hk
                  {"a.b.xn--trentino-sdtirol-szb.it", "b.xn--trentino-sdtirol-szb.it"},  // trentino-südtirol.it
                  {"a.b.xn--p1ai", "b.xn--p1ai"}});                                   // рф
}

// The tracker file may write a domain in Unicode; hosts arrive as A-labels
// (non-transitional: ß stays a letter of its own). A domain the file writes
// in both forms keeps the entry written for it.
TEST(Tables, CompanyOfInternationalisedDomain) {
  auto t = hosts::Trackers::parse(R"({"trackers": {"b": {"name": "Bücher"}, "x": {"name": "Other"}},
    "trackerDomains": {"straße.de": "b", "bücher.de": "b", "xn--bcher-kva.de": "x"}, "categories": {}})");
  ASSERT_TRUE(t);
  hosts::set(hosts::Suffixes::parse("de\n"), std::move(*t));
  EXPECT_EQ(hosts::company("cdn.xn--strae-oqa.de"), "Bücher");
  EXPECT_EQ(hosts::company("strasse.de"), std::nullopt);
  EXPECT_EQ(hosts::company("straße.de"), "Bücher");
  EXPECT_EQ(hosts::company("xn--bcher-kva.de"), "Other");
  EXPECT_EQ(hosts::company("bücher.de"), "Bücher");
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
