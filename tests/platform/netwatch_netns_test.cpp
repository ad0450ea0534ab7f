// Whether the network configuration stood still, as the Linux source tells
// it: in a network namespace of the test's own (the kernel's tables) and a
// temporary folder (the resolver file). Needs root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "netns_kit.h"
#include "platform/netconfig.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// Something done to the configuration, and whether it is a change of it.
struct Step {
  const char* what;
  std::function<bool()> act;
  bool change = true;
};

class ConfigWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to make network namespaces";
    netns_test::run({"/usr/sbin/ip", "netns", "del", ns});
    ASSERT_TRUE(netns_test::run({"/usr/sbin/ip", "netns", "add", ns}));
    // Their peers down, the links have no carrier: nothing follows later
    // from bringing them up.
    ASSERT_TRUE(ip({"link", "set", "lo", "up"})());
    ASSERT_TRUE(ip({"link", "add", "v0", "type", "veth", "peer", "name", "p0"})());
    ASSERT_TRUE(ip({"link", "add", "v1", "type", "veth", "peer", "name", "p1"})());
    ASSERT_TRUE(ip({"addr", "add", "198.18.7.1/24", "dev", "v0"})());
    ASSERT_TRUE(ip({"link", "set", "v0", "up"})());
  }
  void TearDown() override { netns_test::run({"/usr/sbin/ip", "netns", "del", ns}); }

  std::function<bool()> ip(std::vector<std::string> args) const {
    return [this, args] {
      std::vector<std::string> argv{"/usr/sbin/ip", "-n", ns};
      argv.insert(argv.end(), args.begin(), args.end());
      return netns_test::run(std::move(argv));
    };
  }
  // Writes `path` in place.
  static std::function<bool()> write(std::string path) {
    return [path] {
      testkit::write_file(path, "nameserver 198.18.7.53\n");
      return true;
    };
  }
  // Renames a new file over `path`.
  static std::function<bool()> replace(std::string path) {
    return [path] {
      testkit::write_file(path + ".new", "nameserver 198.18.7.54\n");
      std::error_code ec;
      fs::rename(path + ".new", path, ec);
      return !ec;
    };
  }
  // Points the link `path` at `target` (a new link renamed over it).
  static std::function<bool()> point(std::string path, std::string target) {
    return [path, target] {
      std::error_code ec;
      fs::create_symlink(target, path + ".new", ec);
      if (!ec) fs::rename(path + ".new", path, ec);
      return !ec;
    };
  }
  static std::function<bool()> remove(std::string path) {
    return [path] { return fs::remove(path); };
  }

  // Starts watching from inside the namespace: the first answer has nothing to compare.
  void start() {
    bool still = true;
    ASSERT_TRUE(netns_test::in_namespace(ns, [&] { still = config.still(); }));
    ASSERT_FALSE(still) << "no baseline yet";
    EXPECT_TRUE(config.still()) << "nothing happened";
  }
  // Each step changes the answer once (or not at all); then all is quiet again.
  void check(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      ASSERT_TRUE(step.act());
      EXPECT_EQ(config.still(), !step.change);
      EXPECT_TRUE(config.still()) << "quiet again";
    }
  }

  const std::string ns = "pnw" + std::to_string(::getpid() % 100000);
  testkit::TempHome tmp;
  const std::string etc = tmp.path() + "/etc";
  const std::string resolv = etc + "/resolv.conf";
  platform::LinuxNetworkConfig config{std::nullopt, resolv};
};

TEST_F(ConfigWatch, KernelTablesAndTheResolverFile) {
  write(resolv)();
  start();
  check({
      {"an address added", ip({"addr", "add", "198.18.7.2/24", "dev", "v0"})},
      {"a default route added", ip({"route", "add", "default", "via", "198.18.7.254"})},
      {"a route replaced", ip({"route", "replace", "198.18.9.0/24", "via", "198.18.7.253"})},
      {"a link brought up", ip({"link", "set", "v1", "up"})},
      {"a neighbour added", ip({"neigh", "add", "198.18.7.9", "lladdr", "02:00:00:00:00:09", "dev", "v0"})},
      {"a neighbour's address changed",
       ip({"neigh", "replace", "198.18.7.9", "lladdr", "02:00:00:00:00:0a", "dev", "v0"})},
      {"the resolver file rewritten", write(resolv)},
      {"the resolver file replaced by a rename", replace(resolv)},
      {"the resolver file removed", remove(resolv)},
      {"the resolver file made again", write(resolv)},
      {"another file in its folder", write(etc + "/hosts"), false},
  });
}

// A resolver file that is a link (as with a local resolver or a network
// manager) is watched where it leads, which is looked up again on a change.
TEST_F(ConfigWatch, ALinkedResolverFileIsFollowed) {
  const std::string stub = tmp.path() + "/run/resolve/stub-resolv.conf";
  const std::string managed = tmp.path() + "/run/manager/resolv.conf";
  write(stub)();
  write(managed)();
  fs::create_directories(etc);
  fs::create_symlink("../run/resolve/stub-resolv.conf", resolv);
  start();
  check({
      {"its target rewritten", write(stub)},
      {"its target replaced by a rename", replace(stub)},
      {"another file beside the target", write(tmp.path() + "/run/resolve/resolv.conf"), false},
      {"the link pointed elsewhere", point(resolv, managed)},
      {"the new target rewritten", write(managed)},
      {"the old target rewritten", write(stub), false},
  });
}

TEST_F(ConfigWatch, WithoutTheWatchesNothingIsStill) {
  platform::LinuxNetworkConfig unwatched{std::nullopt, tmp.path() + "/missing/resolv.conf"};
  EXPECT_FALSE(unwatched.still());
  EXPECT_FALSE(unwatched.still()) << "its folder cannot be watched";
}

}  // namespace
