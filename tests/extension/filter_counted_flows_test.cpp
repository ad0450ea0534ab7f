// The table of counted connections: found, replaced, removed and refused as a
// map would be, whatever their ends hash to.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <random>
#include <unordered_map>

#include "extension/counted_flows.h"

namespace {

using namespace PurlowFilter;

// Sends every connection to the slot its remote port names, so that a test
// chooses which collide and where their runs wrap.
struct PortHash {
  uint64_t operator()(const Tuple& t) const { return t.remote_port; }
};

Tuple ends(uint16_t home, uint16_t local_port) {
  Tuple t;
  t.family = AF_INET;
  t.protocol = IPPROTO_TCP;
  t.local = {10, 0, 0, 1};
  t.remote = {198, 18, 0, 2};
  t.local_port = local_port;
  t.remote_port = home;
  return t;
}

TEST(CountedFlows, KeysOfOneSlotAreEachTheirOwnAndFoundAfterOthersGo) {
  // Four slots per connection (cap 4: eight slots); the runs start at the
  // last slot and wrap to the first.
  struct Case {
    std::vector<uint16_t> homes;  // of the connections added, in order
    size_t gone;                  // the one removed
  };
  for (const Case& c : {Case{{7, 7, 7, 7}, 0}, Case{{7, 7, 7, 7}, 1}, Case{{7, 0, 7, 0}, 0}, Case{{6, 7, 6, 0}, 0},
                        Case{{0, 7, 7, 1}, 1}, Case{{7, 7, 0, 0}, 3}}) {
    CountedFlows<PortHash> table(4);
    for (size_t i = 0; i < c.homes.size(); ++i) ASSERT_TRUE(table.insert(ends(c.homes[i], uint16_t(i)), i + 1).second);
    table.erase(ends(c.homes[c.gone], uint16_t(c.gone)));
    EXPECT_EQ(table.size(), c.homes.size() - 1);
    for (size_t i = 0; i < c.homes.size(); ++i) {
      Counted* found = table.find(ends(c.homes[i], uint16_t(i)));
      if (i == c.gone) {
        EXPECT_FALSE(found) << "connection " << i << " found after its removal";
        continue;
      }
      ASSERT_TRUE(found) << "connection " << i << " lost after removing " << c.gone;
      EXPECT_EQ(found->flow, i + 1);
    }
  }
}

TEST(CountedFlows, AFullTableRefusesNewConnectionsAndKeepsItsOwn) {
  CountedFlows<PortHash> table(3);
  for (uint16_t i = 0; i < 3; ++i) ASSERT_TRUE(table.insert(ends(5, i), i + 1).second);
  EXPECT_TRUE(table.full());
  auto [refused, added] = table.insert(ends(5, 9), 9);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(added);
  EXPECT_FALSE(table.find(ends(5, 9)));
  auto [kept, again] = table.insert(ends(5, 1), 7);  // there already: the entry, not replaced
  ASSERT_TRUE(kept);
  EXPECT_FALSE(again);
  EXPECT_EQ(kept->flow, 2u);
  table.erase(ends(5, 0));
  EXPECT_TRUE(table.insert(ends(5, 9), 9).second);
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(table.find(ends(5, 9)));
  EXPECT_TRUE(table.insert(ends(5, 9), 9).second);
}

// Random adds and removals over few slots, against a map.
template <class Hash>
void matches_a_map(Hash hash, uint16_t homes) {
  std::mt19937 random(7);
  CountedFlows<Hash> table(64, hash);
  std::unordered_map<Tuple, FlowId, TupleHash> map;
  for (FlowId n = 1; n < 20000; ++n) {
    Tuple t = ends(uint16_t(random() % homes), uint16_t(random() % 96));
    if (random() % 2) {
      bool fits = map.size() < 64 || map.contains(t);
      auto [c, added] = table.insert(t, n);
      ASSERT_EQ(c != nullptr, fits);
      ASSERT_EQ(added, fits && !map.contains(t));
      if (added) map[t] = n;
    } else {
      table.erase(t);
      map.erase(t);
    }
    ASSERT_EQ(table.size(), map.size());
  }
  for (const auto& [t, flow] : map) {
    ASSERT_TRUE(table.find(t));
    EXPECT_EQ(table.find(t)->flow, flow);
  }
  for (uint16_t home = 0; home < homes; ++home)
    for (uint16_t port = 0; port < 96; ++port)
      EXPECT_EQ(table.find(ends(home, port)) != nullptr, map.contains(ends(home, port)));
}

TEST(CountedFlows, HoldsWhatAMapHoldsThroughAddsAndRemovals) {
  matches_a_map(PortHash{}, 160);  // runs that cross the array's end
  matches_a_map(PortHash{}, 3);    // nearly all in one run
  matches_a_map(SeededTupleHash{}, 160);
}

TEST(CountedFlows, TheSameEndsOfAnotherFamilyOrProtocolAreAnotherConnection) {
  CountedFlows<> table(8);
  Tuple tcp = ends(80, 1), udp = tcp, v6 = tcp;
  udp.protocol = IPPROTO_UDP;
  v6.family = AF_INET6;
  table.insert(tcp, 1);
  table.insert(udp, 2);
  EXPECT_EQ(table.find(udp)->flow, 2u);
  EXPECT_EQ(table.find(tcp)->flow, 1u);
  EXPECT_FALSE(table.find(v6));
}

}  // namespace
