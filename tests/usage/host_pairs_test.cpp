// The packed host maps: a sorted map to its readers, whole 64-bit counts
// whatever their size, and the JSON of a day unchanged by the packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "usage/pairs.h"
#include "usage/store.h"
#include "usage/store_log.h"

namespace {

using store::HostPairs;
using store::Pair;

constexpr uint64_t BIG = uint64_t{1} << 32;  // the first count past 32 bits
constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();

std::vector<std::pair<std::string, Pair>> entries(const HostPairs& m) {
  std::vector<std::pair<std::string, Pair>> out;
  for (const auto& [host, p] : m) out.emplace_back(host.str(), p);
  return out;
}

TEST(HostPairs, ReadsAsAMapInByteOrderOfTheHosts) {
  HostPairs m;
  m["b.example"] = {2, 0};
  m["a.example"] += {1, 1};
  m["\xc3\xa9.example"] = {3, 0};
  m["a.example"] += {1, 1};
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, Pair>>{
                            {"a.example", {2, 2}}, {"b.example", {2, 0}}, {"\xc3\xa9.example", {3, 0}}}));
  EXPECT_TRUE(m.contains(std::string_view("b.example")));
  EXPECT_TRUE(m.contains(fw::Name("b.example")));
  EXPECT_FALSE(m.contains("c.example"));
  EXPECT_EQ(m.get("a.example"), (Pair{2, 2}));
  EXPECT_EQ(m.get("c.example"), std::nullopt);
  EXPECT_EQ(m.find("b.example")->second, (Pair{2, 0}));
  EXPECT_EQ(m.find("c.example"), m.end());
}

// A count that outgrows the map's width moves every entry to a wider one;
// every count, the others included, stays exact, and so does equality.
TEST(HostPairs, CountsOfAnySizeStayWhole) {
  struct Case {
    const char* what;
    Pair first, added, total;
  };
  const Case cases[] = {
      {"one byte to two", {255, 0}, {1, 0}, {256, 0}},
      {"three bytes to four", {1, 0xFFFFFF}, {0, 1}, {1, 0x1000000}},
      {"an addition carries past 32 bits", {BIG - 1, 7}, {1, 0}, {BIG, 7}},
      {"an upload past 32 bits", {5, BIG - 2}, {0, 3}, {5, BIG + 1}},
      {"the largest counts", {MAX - 1, 0}, {1, MAX}, {MAX, MAX}},
      {"56 bits to 57", {(uint64_t{1} << 56) - 1, 0}, {1, 0}, {uint64_t{1} << 56, 0}},
      {"an upload to 57 bits", {0, (uint64_t{1} << 56) - 1}, {0, 1}, {0, uint64_t{1} << 56}},
      {"a wide download beside a narrow upload", {BIG, 1}, {0, 1}, {BIG, 2}},
      {"a wide upload beside a narrow download", {1, BIG}, {1, 0}, {2, BIG}},
      {"small counts stay as they were", {3, 4}, {5, 6}, {8, 10}},
  };
  for (const auto& c : cases) {
    HostPairs m;
    m["z.example"] = {9, 9};
    m["a.example"] = c.first;
    m["a.example"] += c.added;
    m["m.example"] = {1, 2};
    EXPECT_EQ(m.get("a.example"), c.total) << c.what;
    EXPECT_EQ(m.get("z.example"), (Pair{9, 9})) << c.what;
    EXPECT_EQ(m.get("m.example"), (Pair{1, 2})) << c.what;

    std::vector<HostPairs::value_type> same = {{"m.example", {1, 2}}, {"a.example", c.total}, {"z.example", {9, 9}}};
    HostPairs adopted;
    ASSERT_TRUE(adopted.adopt(same)) << c.what;
    EXPECT_EQ(adopted, m) << c.what;
  }
}

// Ids past 16 bits, once a long run has met that many names, widen the map
// the same way.
TEST(HostPairs, NamesPast16BitIdsStayWhole) {
  HostPairs m;
  m["b.example"] = {1, 2};
  m["d.example"] = {3, 4};
  std::string late;
  for (int i = 0; fw::Name::count() <= 0x10000; ++i) late = fw::Name("late-" + std::to_string(i) + ".example").str();
  ASSERT_GT(fw::Name(late).id(), 0xFFFFu);
  m[late] = {5, 6};
  m["a.example"] = {7, 8};
  EXPECT_EQ(m.get("b.example"), (Pair{1, 2}));
  EXPECT_EQ(m.get("d.example"), (Pair{3, 4}));
  EXPECT_EQ(m.get(late), (Pair{5, 6}));
  EXPECT_EQ(m.get("a.example"), (Pair{7, 8}));
  EXPECT_EQ(m.size(), 4u);
  std::vector<HostPairs::value_type> same = {{late, {5, 6}}, {"a.example", {7, 8}}, {"b.example", {1, 2}}, {"d.example", {3, 4}}};
  HostPairs adopted;
  ASSERT_TRUE(adopted.adopt(same));
  EXPECT_EQ(adopted, m);
  EXPECT_EQ(entries(adopted), entries(m));

  HostPairs first_wide;  // a map whose first host already needs the wide ids
  first_wide[late] = {5, 6};
  first_wide["a.example"] = {7, 8};
  EXPECT_EQ(first_wide.get(late), (Pair{5, 6}));
  EXPECT_EQ(first_wide.get("a.example"), (Pair{7, 8}));
}

// Copies own their entries: changing one leaves the other as it was; a map
// moved from is empty and usable.
TEST(HostPairs, CopiesAndMovesKeepTheirOwnEntries) {
  HostPairs m;
  m["a.example"] = {1, 2};
  m["b.example"] = {3, 4};
  HostPairs copy = m;
  copy["a.example"] = {BIG, 0};
  copy["c.example"] = {5, 6};
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, Pair>>{{"a.example", {1, 2}}, {"b.example", {3, 4}}}));
  EXPECT_EQ(copy.get("a.example"), (Pair{BIG, 0}));

  HostPairs assigned;
  assigned["z.example"] = {9, 9};
  assigned = m;
  EXPECT_EQ(assigned, m);
  assigned = HostPairs();
  EXPECT_TRUE(assigned.empty());
  EXPECT_EQ(assigned, HostPairs());

  HostPairs moved = std::move(copy);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty
  copy["d.example"] = {1, 1};
  EXPECT_EQ(copy.size(), 1u);
}

// Maps of every shape read back the entries they were given, the same when
// built one host at a time, when copied and when looked up: the fields
// straddle words anywhere in the block, the last ones near its end.
TEST(HostPairs, EntriesReadBackAsTheyWereGiven) {
  fw::Name first = fw::Name::from_id(0);
  fw::Name newest("newest-" + std::to_string(fw::Name::count()) + ".example");
  auto hosts = [](int n, auto bytes) {
    std::vector<HostPairs::value_type> out;
    for (int i = 0; i < n; ++i) out.emplace_back(fw::Name("h" + std::to_string(1000 + i) + ".example"), bytes(i));
    return out;
  };
  auto growing = [](int i) { return Pair{uint64_t{1} << (i % 56), (uint64_t{3} << (i % 50)) - 1}; };
  struct Case {
    const char* what;
    std::vector<HostPairs::value_type> items;
  };
  std::vector<Case> cases = {
      {"no hosts", {}},
      {"one host with no bytes", {{"a.example", {0, 0}}}},
      {"counts of 56 bits", {{"a.example", {(uint64_t{1} << 56) - 1, (uint64_t{1} << 56) - 1}}, {"b.example", {1, 0}}}},
      {"counts of 64 bits", {{"a.example", {MAX, 1}}, {"b.example", {0, MAX}}, {"c.example", {BIG, BIG}}}},
      {"ids at both ends", {{first, {1, 2}}, {newest, {3, 4}}}},
      {"one count far past the others", hosts(30, [](int i) { return i == 17 ? Pair{BIG * BIG, 0} : Pair{uint64_t(i), 1}; })},
  };
  // Every length up to a few words, with fields of all widths.
  for (int n = 1; n <= 24; ++n) cases.push_back({"a run of hosts", hosts(n, growing)});
  for (auto& c : cases) {
    std::vector<HostPairs::value_type> given = c.items;
    std::sort(given.begin(), given.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::reverse(c.items.begin(), c.items.end());
    HostPairs m;
    ASSERT_TRUE(m.adopt(c.items)) << c.what;
    EXPECT_EQ(std::vector<HostPairs::value_type>(m.begin(), m.end()), given) << c.what << " " << given.size();
    HostPairs one_by_one;
    for (const auto& [host, p] : given) one_by_one[host] = p;
    EXPECT_EQ(one_by_one, m) << c.what << " " << given.size();
    EXPECT_EQ(HostPairs(m), m) << c.what;
    for (const auto& [host, p] : given) EXPECT_EQ(m.get(host), p) << c.what << " " << host.str();
  }
}

// Past 32,766 hosts the size moves into the block; the entries stay where
// they can be read, and hosts come and go across that size.
TEST(HostPairs, AMapOfManyHostsKeepsThemAll) {
  constexpr int MANY = 32766;
  std::vector<HostPairs::value_type> items;
  for (int i = 0; i < MANY; ++i) items.emplace_back(fw::Name("many-" + std::to_string(100000 + i)), Pair{uint64_t(i), 7});
  HostPairs m;
  ASSERT_TRUE(m.adopt(items));
  EXPECT_EQ(m.size(), size_t(MANY));
  m["many-099999"] = {1, 1};   // before every other host
  m["many-200000"] += {2, 2};  // after them
  m["many-100005"] += {0, BIG};
  ASSERT_EQ(m.size(), size_t(MANY + 2));
  EXPECT_EQ(m.begin()->first.str(), "many-099999");
  EXPECT_EQ(m.get("many-200000"), (Pair{2, 2}));
  EXPECT_EQ(m.get("many-100005"), (Pair{5, 7 + BIG}));
  EXPECT_EQ(m.get(std::string("many-") + std::to_string(100000 + MANY - 1)), (Pair{MANY - 1, 7}));
  size_t n = 0;
  uint64_t down = 0;
  for (const auto& [host, p] : m) {
    ++n;
    down += p.down;
  }
  EXPECT_EQ(n, size_t(MANY + 2));
  EXPECT_EQ(down, uint64_t(MANY - 1) * MANY / 2 + 3);
  HostPairs copy = m;
  EXPECT_EQ(copy, m);
  std::vector<HostPairs::value_type> all(m.begin(), m.end());
  HostPairs adopted;
  ASSERT_TRUE(adopted.adopt(all));
  EXPECT_EQ(adopted, m);
}

TEST(HostPairs, EqualityLooksAtEveryEntry) {
  HostPairs narrow, wide;
  narrow["a.example"] = {1, 2};
  wide["a.example"] = {BIG, 0};
  wide["a.example"] = {1, 2};  // wide from here on, with the same entry
  EXPECT_EQ(narrow, wide);
  wide["b.example"] = {0, 0};
  EXPECT_NE(narrow, wide);
  narrow["b.example"] = {0, 1};
  EXPECT_NE(narrow, wide);
}

TEST(HostPairs, AdoptingSortsAndRefusesARepeatedHost) {
  std::vector<HostPairs::value_type> items = {{"b.example", {1, 0}}, {"a.example", {2, 0}}};
  HostPairs m;
  ASSERT_TRUE(m.adopt(items));
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, Pair>>{{"a.example", {2, 0}}, {"b.example", {1, 0}}}));
  std::vector<HostPairs::value_type> twice = {{"b.example", {1, 0}}, {"a.example", {2, 0}}, {"b.example", {3, 0}}};
  EXPECT_FALSE(m.adopt(twice));
  EXPECT_TRUE(m.empty());
  // As a file this app wrote lists them, but for the repeat.
  std::vector<HostPairs::value_type> in_order = {{"a.example", {2, 0}}, {"b.example", {1, 0}}, {"b.example", {3, 0}}};
  EXPECT_FALSE(m.adopt(in_order));
  EXPECT_TRUE(m.empty());
}

TEST(DayJson, HostCountsKeepAll64Bits) {
  const char* text =
      R"({"total":[0,0],"apps":{},"hosts":{"curl":{"a.example":[18446744073709551615,4294967296],)"
      R"("b.example":[4294967295,0]}}})";
  auto d = store::from_json<store::Day>(text);
  ASSERT_TRUE(d) << d.error().message;
  const HostPairs* curl = d->hosts.get("curl");
  ASSERT_NE(curl, nullptr);
  EXPECT_EQ(curl->get("a.example"), (Pair{MAX, BIG}));
  EXPECT_EQ(curl->get("b.example"), (Pair{BIG - 1, 0}));
  std::string back = *store::to_json(*d);
  EXPECT_NE(back.find(R"("hosts":{"curl":{"a.example":[18446744073709551615,4294967296],"b.example":[4294967295,0]}})"),
            std::string::npos)
      << back;
}

// The writer keeps each name's JSON form for the names it meets again; a name
// that is not UTF-8 fails the day wherever it stands, the first time and again.
TEST(DayJson, ANameThatIsNotUtf8FailsTheDayWhereverItStands) {
  const std::string bad = "bad\xff.example";
  using Place = void (*)(store::Day&, const std::string&);
  const std::pair<const char*, Place> places[] = {
      {"app", [](store::Day& d, const std::string& n) { d.apps[n] = {1, 1}; }},
      {"host", [](store::Day& d, const std::string& n) { d.hosts["curl"][n] = {1, 1}; }},
      {"guessed host", [](store::Day& d, const std::string& n) { d.guessed.insert(fw::Name("curl"), fw::Name(n)); }},
      {"blocked app", [](store::Day& d, const std::string& n) { d.blocked[n] = 1; }},
  };
  for (const auto& [what, place] : places) {
    store::Days days;
    for (const char* key : {"2024-05-01", "2024-05-02"}) {
      store::Day& d = days[key];
      d.hosts["curl"]["good.example"] = {1, 1};
      place(d, bad);
    }
    auto text = store::to_json(days);
    ASSERT_FALSE(text) << what;
    EXPECT_NE(text.error().message.find("not valid UTF-8"), std::string::npos) << what;
  }
}

}  // namespace
