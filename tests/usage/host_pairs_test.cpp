// The packed host maps: a sorted map to its readers, whole 64-bit counts
// whatever their size, and the JSON of a day unchanged by the packing.
#include <gtest/gtest.h>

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
