// The network key on Linux with the router's neighbour entry missing, between
// two network namespaces: "A" with a default route through the router
// 198.18.0.2 in "B". Needs root.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "netns_kit.h"
#include "networks/networks.h"
#include "platform/netconfig.h"

namespace {

using netns_test::run;

class RouterKey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to make network namespaces";
    ns = std::make_unique<netns_test::Namespaces>(prefix);
    ASSERT_TRUE(ns->ok());
    ASSERT_TRUE(ip({"-n", ns->a, "route", "add", "default", "via", "198.18.0.2"}));
    std::string out;
    ASSERT_TRUE(run({"/usr/sbin/ip", "-n", ns->b, "-br", "link", "show", prefix + "1"}, &out));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << out;
    router_mac = m.str();
  }

  static bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    return run(std::move(args));
  }
  bool flush() { return ip({"-n", ns->a, "neigh", "flush", "dev", prefix + "0"}); }
  // The kernel's entry for `address` in A, in any state ("" when none).
  std::string entry(const std::string& address) {
    std::string out;
    run({"/usr/sbin/ip", "-n", ns->a, "neigh", "show", address, "dev", prefix + "0"}, &out);
    return out;
  }
  // The network as the app reads it in A, through one Linux source.
  std::optional<networks::Identity> key() {
    std::optional<networks::Identity> identity;
    EXPECT_TRUE(netns_test::in_namespace(ns->a, [&] { identity = networks::read({}).first; }));
    return identity;
  }

  const std::string prefix = "pnr" + std::to_string(::getpid() % 100000);
  std::unique_ptr<netns_test::Namespaces> ns;
  std::string router_mac;
  platform::LinuxNetworkConfig config;
  platform::ScopedNetworkConfig installed{config};
};

TEST_F(RouterKey, AMissingEntryIsResolvedAndTheLastSeenAddressStandsInUntilThen) {
  ASSERT_TRUE(flush());
  ASSERT_EQ(entry("198.18.0.2"), "");
  // Before any traffic: the kernel is asked, and the key is the router's address.
  EXPECT_EQ(key(), (networks::Identity{router_mac, "Network", false}));

  // The entry gone and the router not answering: the address seen last stands in.
  ASSERT_TRUE(flush());
  ASSERT_TRUE(ip({"-n", ns->b, "link", "set", prefix + "1", "arp", "off"}));
  EXPECT_EQ(key(), (networks::Identity{router_mac, "Network", false}));
  EXPECT_NE(entry("198.18.0.2"), "") << "the kernel was asked again";

  // Another router on the same interface was never seen: the fallback key.
  ASSERT_TRUE(ip({"-n", ns->a, "route", "replace", "default", "via", "198.18.0.3"}));
  EXPECT_EQ(key(), (networks::Identity{"198.18.0.3@" + prefix + "0", "Network", true}));
  EXPECT_NE(entry("198.18.0.3"), "");
}

}  // namespace
