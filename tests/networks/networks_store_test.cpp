// Named networks: naming, renaming, display order and "networks.json".
#include <gtest/gtest.h>

#include <utility>

#include "networks/networks.h"
#include "usage/store.h"
#include "testkit.h"

namespace {

// Builds a set where each key gets the given name, kind Wi-Fi and no metered flag; the order tests
// need only the names.
Networks of(std::vector<std::pair<std::string, std::string>> key_names) {
  Networks n;
  for (auto& [key, name] : key_names) n.map[key] = Network{name, "Wi-Fi", false};
  return n;
}

using Ranking = std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>>;

}  // namespace

TEST(NetworkNaming, NumbersEachKindFromOne) {
  Networks n;
  // see returns true for a new key and names it after its kind, with a number counted per kind
  // from 1.
  EXPECT_TRUE(n.see("aa:aa", "Wi-Fi"));
  EXPECT_TRUE(n.see("bb:bb", "Wi-Fi"));
  EXPECT_TRUE(n.see("cc:cc", "Ethernet"));
  EXPECT_TRUE(n.see("10.0.0.1@en5", "Network"));
  EXPECT_EQ(n.map.at("aa:aa"), (Network{"Wi-Fi 1", "Wi-Fi", false}));
  EXPECT_EQ(n.map.at("bb:bb").name, "Wi-Fi 2");
  EXPECT_EQ(n.map.at("cc:cc").name, "Ethernet 1");
  EXPECT_EQ(n.map.at("10.0.0.1@en5").name, "Network 1");
  // Kinds compare exactly.
  EXPECT_TRUE(n.see("dd:dd", "wi-fi"));
  EXPECT_EQ(n.map.at("dd:dd").name, "wi-fi 1");
}

TEST(NetworkNaming, AKnownKeyIsNeverUpdated) {
  Networks n;
  n.see("aa:aa", "Wi-Fi");
  n.map["aa:aa"].metered = true;
  // For a known key, see returns false and keeps the name, kind and flag, even when the kind given
  // differs.
  EXPECT_FALSE(n.see("aa:aa", "Ethernet"));
  EXPECT_EQ(n.map.at("aa:aa"), (Network{"Wi-Fi 1", "Wi-Fi", true}));
}

TEST(NetworkNaming, RenameTouchesOnlyKnownKeysAndNamesMayRepeat) {
  Networks n;
  n.see("aa:aa", "Wi-Fi");
  n.rename("zz:zz", "Office");
  EXPECT_EQ(n.map.size(), 1u);
  n.rename("aa:aa", "Wi-Fi 2");
  // After the rename, the new network is still "Wi-Fi 2". The number follows how many networks of
  // that kind exist, not which names are taken.
  n.see("bb:bb", "Wi-Fi");
  EXPECT_EQ(n.map.at("aa:aa").name, "Wi-Fi 2");
  EXPECT_EQ(n.map.at("bb:bb").name, "Wi-Fi 2");
}

TEST(NetworkNaming, AForgottenNetworkIsSeenAfreshWithItsFlagGone) {
  Networks n;
  n.see("aa:aa", "Wi-Fi");
  n.rename("aa:aa", "Home");
  n.map["aa:aa"].metered = true;
  n.forget("zz:zz");
  EXPECT_EQ(n.map.size(), 1u);
  n.forget("aa:aa");
  EXPECT_TRUE(n.map.empty());
  // A forgotten key is new again to see: it returns true, gets a fresh number and has its metered
  // flag cleared.
  EXPECT_TRUE(n.see("aa:aa", "Wi-Fi"));
  EXPECT_EQ(n.map.at("aa:aa"), (Network{"Wi-Fi 1", "Wi-Fi", false}));
}

TEST(NetworkOrder, CurrentThenRankThenNameBytewise) {
  auto n = of({{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}});
  Ranking ranking{{"C", {10, 5}}, {"A", {3, 1}}};
  // The current key comes first, then the ranked keys (C before A), then the rest by name. With no
  // current key, the ranked keys lead.
  EXPECT_EQ(n.ordered(std::string("B"), ranking), (std::vector<std::string>{"B", "C", "A", "D"}));
  EXPECT_EQ(n.ordered(std::nullopt, ranking), (std::vector<std::string>{"C", "A", "B", "D"}));
  // A current key that is ranked moves to the front; keys only in the ranking are ignored.
  Ranking with_unknown{{"X", {9, 9}}, {"C", {1, 1}}, {"A", {0, 1}}};
  EXPECT_EQ(n.ordered(std::string("A"), with_unknown), (std::vector<std::string>{"A", "C", "B", "D"}));
  // Bytewise order puts "Beta" before "alpha", because upper-case letters sort before lower-case
  // ones.
  EXPECT_EQ(of({{"k1", "alpha"}, {"k2", "Beta"}}).ordered(std::nullopt, Ranking{}),
            (std::vector<std::string>{"k2", "k1"}));
  // A current key absent from the set is not added, so an empty set orders to nothing.
  EXPECT_EQ(Networks{}.ordered(std::string("A"), ranking), std::vector<std::string>{});
}

// ------------------------------------------------------------ networks.json

class NetworksFile : public ::testing::Test {
 protected:
  std::string path() const { return home.data() + "/networks.json"; }
  testkit::TempHome home;
};

TEST_F(NetworksFile, SavesCompactInKeyOrderAndLoadsBack) {
  Networks n;
  n.see("b4:00:00:00:00:01", "Wi-Fi");
  n.see("10.0.0.1@en5", "Network");
  n.map["10.0.0.1@en5"].metered = true;
  n.save();
  // The text is compact, with keys in byte order and the fields name, kind, metered in that order.
  // No ".tmp" file is left behind.
  EXPECT_EQ(testkit::read_file(path()),
            R"({"10.0.0.1@en5":{"name":"Network 1","kind":"Network","metered":true},)"
            R"("b4:00:00:00:00:01":{"name":"Wi-Fi 1","kind":"Wi-Fi","metered":false}})");
  EXPECT_FALSE(testkit::exists(path() + ".tmp"));
  EXPECT_EQ(Networks::load(), n);
}

TEST_F(NetworksFile, MissingFileIsEmptyAndSilent) {
  testkit::CaptureStderr err;
  EXPECT_TRUE(Networks::load().map.empty());
  EXPECT_EQ(err.take(), "");
}

TEST_F(NetworksFile, OptionalAndUnknownKeys) {
  testkit::write_file(path(), R"({"k":{"kind":"Wi-Fi","name":"Home","extra":[1,{"x":2}]}})");
  // An absent metered defaults to false, field order is free, and the unknown "extra" is skipped.
  EXPECT_EQ(Networks::load().map.at("k"), (Network{"Home", "Wi-Fi", false}));
}

TEST_F(NetworksFile, InvalidFilesAreSetAside) {
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"no name", R"({"ok":{"name":"A","kind":"Wi-Fi"},"k":{"kind":"Wi-Fi"}})"},
      {"no kind", R"({"k":{"name":"Home","metered":true}})"},
      {"metered of the wrong type", R"({"k":{"name":"Home","kind":"Wi-Fi","metered":"yes"}})"},
      {"a repeated network", R"({"k":{"name":"A","kind":"Wi-Fi"},"k":{"name":"B","kind":"Wi-Fi"}})"},
      {"not an object", R"(["k"])"},
      {"trailing text", R"({} x)"},
  };
  for (const auto& [what, bytes] : bad) {
    testkit::write_file(path(), bytes);
    testkit::CaptureStderr err;
    // Any bad entry empties the whole load, even the valid "ok" network in the first case. The
    // error line names the path, the file is gone from its place, and its exact bytes sit at
    // ".bad".
    EXPECT_TRUE(Networks::load().map.empty()) << what;
    EXPECT_EQ(err.take().rfind("Purlow: invalid " + path() + ": ", 0), 0u) << what;
    EXPECT_FALSE(testkit::exists(path())) << what;
    EXPECT_EQ(testkit::read_file(path() + ".bad"), bytes) << what;
  }
}
