// Network identity and details: the store reads, the key forms, the port
// table, the Linux store built from the kernel's tables, and a real read.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "networks/networks.h"
#include "platform/process.h"
#include "testkit.h"

using networks::Dictionary;
using networks::Identity;
using platform::StoreArray;
using platform::StoreValue;

namespace {

// These wrap a string, a list of strings or a dictionary as a store value, so the fake stores
// below stay short.
StoreValue str(std::string s) { return StoreValue{std::move(s)}; }
StoreValue list(std::vector<std::string> items) {
  StoreArray a;
  for (auto& i : items) a.push_back(str(std::move(i)));
  return StoreValue{std::move(a)};
}
StoreValue dict(Dictionary d) { return StoreValue{std::move(d)}; }

// A store with one primary service "S1" on en0 and whatever else the test adds.
platform::MapStore home_store() {
  platform::MapStore s;
  // The global entry names S1 and en0 with a router, and S1 has a resolved hardware address. en0
  // has two addresses and the DNS entry lists two servers.
  s.set("State:/Network/Global/IPv4",
        dict({{"PrimaryService", str("S1")}, {"PrimaryInterface", str("en0")}, {"Router", str("192.168.1.1")}}));
  s.set("State:/Network/Service/S1/IPv4",
        dict({{"InterfaceName", str("en0")},
              {"Router", str("192.168.1.1")},
              {"ARPResolvedHardwareAddress", str("a4:2b:b0:11:22:33")}}));
  s.set("State:/Network/Interface/en0/IPv4", dict({{"Addresses", list({"192.168.1.20", "192.168.1.21"})}}));
  s.set("State:/Network/Global/DNS", dict({{"ServerAddresses", list({"192.168.1.1", "9.9.9.9"})}}));
  return s;
}

// Maps interface names to hardware port names, the form parse_ports produces.
const networks::Ports WIFI_EN0{{"en0", "Wi-Fi"}, {"bridge0", "Thunderbolt Bridge"}};

class StoreRead : public ::testing::Test {
 protected:
  // Installs the given store in the fake config, then runs the real read with the port table.
  std::pair<std::optional<Identity>, networks::Details> read(platform::MapStore s,
                                                             const networks::Ports& ports = WIFI_EN0) {
    config.set_store(std::move(s));
    return networks::read(ports);
  }
  platform::FakeNetworkConfig config;
  platform::ScopedNetworkConfig installed{config};
};

}  // namespace

// ------------------------------------------------------------ port table

TEST(Ports, ParsesTheHardwarePortListing) {
  // A Device line before any Hardware Port is skipped and "\r\n" endings are accepted. A later
  // entry for the same device wins, and the VLAN section adds nothing.
  auto table = networks::parse_ports(
      "Device: en9\n"  // before any port: ignored
      "\nHardware Port: Wi-Fi\r\nDevice: en0\r\nEthernet Address: a4:83:e7:00:00:01\n"
      "\nHardware Port: Thunderbolt Bridge\nDevice: bridge0\nEthernet Address: N/A\n"
      "\nHardware Port: USB LAN\nDevice: en0\n"  // a later entry replaces an earlier one
      "\nVLAN Configurations\n===================\n");
  EXPECT_EQ(table, (networks::Ports{{"en0", "USB LAN"}, {"bridge0", "Thunderbolt Bridge"}}));
  EXPECT_TRUE(networks::parse_ports("").empty());
  // Lines are not trimmed: a leading space makes the line something else.
  EXPECT_TRUE(networks::parse_ports(" Hardware Port: Wi-Fi\nDevice: en0\n").empty());
}

TEST(Ports, ComesFromThePlatformListingOrIsEmpty) {
  platform::FakeNetworkConfig config;
  platform::ScopedNetworkConfig installed(config);
  // ports() parses the platform's listing, and when the platform gives none the table is empty.
  config.set_ports("Hardware Port: Wi-Fi\nDevice: en0\n");
  EXPECT_EQ(networks::ports(), (networks::Ports{{"en0", "Wi-Fi"}}));
  config.set_ports(std::nullopt);
  EXPECT_TRUE(networks::ports().empty());
}

// ------------------------------------------------------------ choosing the network

TEST(Detect, KeyFormsAndKinds) {
  struct Case {
    const char* what;
    std::vector<Dictionary> services;
    std::optional<Identity> want;
  };
  // A service with a string hardware address beats any service with only a router, wherever it
  // appears. Otherwise the key is router@interface with the fallback flag set, and the kind comes
  // from the port table or is "Network". With neither piece there is no key.
  const std::vector<Case> cases = {
      {"the first service with a hardware address wins, even when it is not the first",
       {{{"InterfaceName", str("en5")}, {"Router", str("10.0.0.1")}},
        {{"InterfaceName", str("en0")}, {"ARPResolvedHardwareAddress", str("a4:2b:b0:11:22:33")}}},
       Identity{"a4:2b:b0:11:22:33", "Wi-Fi", false}},
      {"no hardware address: router@interface, kind Network for an unknown interface",
       {{{"InterfaceName", str("en5")}, {"Router", str("10.0.0.1")}}},
       Identity{"10.0.0.1@en5", "Network", true}},
      {"a router without an interface name",
       {{{"Router", str("10.0.0.1")}}},
       Identity{"10.0.0.1@", "Network", true}},
      {"a hardware address that is not a string does not count",
       {{{"InterfaceName", str("en0")}, {"ARPResolvedHardwareAddress", StoreValue{int64_t{7}}},
         {"Router", str("192.168.1.1")}}},
       Identity{"192.168.1.1@en0", "Wi-Fi", true}},
      {"neither", {{{"InterfaceName", str("en0")}}}, std::nullopt},
      {"no services", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(networks::detect(c.services, WIFI_EN0), c.want) << c.what;
  // With an empty port table, even a hardware-address key gets the kind "Network".
  EXPECT_EQ(networks::detect(cases[0].services, {})->kind, "Network") << "an empty port table";
}

TEST(Dictionaries, StringsSkipOtherItems) {
  Dictionary d{{"s", str("x")},
               {"n", StoreValue{int64_t{1}}},
               {"a", StoreValue{StoreArray{str("1.1.1.1"), StoreValue{int64_t{2}}, str("8.8.8.8")}}}};
  // string returns only a string value. strings keeps the string items of an array and skips the
  // rest, giving nothing for a non-array or absent key.
  EXPECT_EQ(networks::string(d, "s"), "x");
  EXPECT_EQ(networks::string(d, "n"), std::nullopt);
  EXPECT_EQ(networks::string(d, "missing"), std::nullopt);
  EXPECT_EQ(networks::strings(d, "a"), (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_TRUE(networks::strings(d, "s").empty());
  EXPECT_TRUE(networks::strings(d, "missing").empty());
}

// ------------------------------------------------------------ reading the store

TEST_F(StoreRead, GivesTheKeyAndTheDetails) {
  auto [identity, details] = read(home_store());
  EXPECT_EQ(identity, (Identity{"a4:2b:b0:11:22:33", "Wi-Fi", false}));
  // The interface, port, DNS list, local address and router come from the global, interface and
  // DNS entries. No public address is read here.
  networks::Details want{"en0", "Wi-Fi", {"192.168.1.1", "9.9.9.9"}, "192.168.1.20", "192.168.1.1", std::nullopt};
  EXPECT_EQ(details, want) << "only the first address is the local one";
}

TEST_F(StoreRead, PrimaryServiceIsLookedAtFirst) {
  auto s = home_store();
  // Listed before the primary one, with its own hardware address.
  platform::MapStore other;
  // The four home entries are copied in after A0, so A0 comes first in the store's order.
  other.set("State:/Network/Service/A0/IPv4",
            dict({{"InterfaceName", str("bridge0")}, {"ARPResolvedHardwareAddress", str("02:00:00:00:00:01")}}));
  for (const char* key : {"State:/Network/Global/IPv4", "State:/Network/Service/S1/IPv4",
                          "State:/Network/Interface/en0/IPv4", "State:/Network/Global/DNS"})
    other.set(key, *s.copy_value(key));
  // The primary service S1 is tried first, so its hardware address is the key even though A0 also
  // has one.
  EXPECT_EQ(read(other).first->key, "a4:2b:b0:11:22:33");
  // Without a primary service the store's order decides.
  other.set("State:/Network/Global/IPv4", dict({{"PrimaryInterface", str("en0")}}));
  // Without PrimaryService, the first service in store order, A0 on bridge0, gives the key and its
  // port name.
  EXPECT_EQ(read(other).first, (Identity{"02:00:00:00:00:01", "Thunderbolt Bridge", false}));
}

TEST_F(StoreRead, MissingPiecesLeaveFieldsEmpty) {
  auto s = home_store();
  // With only PrimaryService in the global entry, S1 is still found. Without a primary interface
  // there is no interface, port or local address, and without a global router there is no router.
  // A DNS entry that is not a dictionary gives no servers.
  s.set("State:/Network/Global/IPv4", dict({{"PrimaryService", str("S1")}}));
  s.set("State:/Network/Global/DNS", str("not a dictionary"));
  auto [identity, details] = read(s);
  EXPECT_TRUE(identity) << "the network is found without a primary interface";
  EXPECT_EQ(details, networks::Details{}) << "interface, port empty; no local, router; no DNS";

  auto t = home_store();
  t.set("State:/Network/Interface/en0/IPv4", dict({{"Addresses", list({})}}));
  // An empty address list gives no local address. An interface missing from an empty port table
  // gives an empty port.
  auto second = read(t, {}).second;
  EXPECT_EQ(second.local, std::nullopt);
  EXPECT_EQ(second.port, "") << "the port is empty, not \"Network\", for an unknown interface";
}

TEST_F(StoreRead, AStoreThatCannotBeOpenedGivesNothing) {
  // A store that cannot be opened gives neither a key nor any detail.
  config.set_store(std::nullopt);
  auto [identity, details] = networks::read(WIFI_EN0);
  EXPECT_EQ(identity, std::nullopt);
  EXPECT_EQ(details, networks::Details{});
}

// ------------------------------------------------------------ the Linux store

TEST(LinuxStore, DefaultRoutesLowestMetricFirst) {
  // Only rows with a zero destination and the up flag count. The 0001 row with a zero gateway is
  // kept with no gateway, and the 0002 row is dropped as not up. The rest sort by metric: 50, 100,
  // 600.
  auto routes = platform::parse_default_routes(
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t000000FF\t0\t0\t0\n"  // not a default route
      "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"     // no gateway
      "eth1\t00000000\t0200000A\t0002\t0\t0\t10\t00000000\t0\t0\t0\n");  // not up
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].interface, "wg0");
  EXPECT_EQ(routes[0].gateway, std::nullopt);
  EXPECT_EQ(routes[1].interface, "eth0");
  EXPECT_EQ(routes[1].gateway, "10.0.0.1");
  EXPECT_EQ(routes[2].gateway, "192.168.1.1");
}

TEST(LinuxStore, OnlyCompleteNeighboursAndNameservers) {
  // Only rows with the complete flag 0x2 and a non-zero hardware address are kept. Nameservers
  // come from "nameserver" lines, which may follow leading blanks and use a tab before the
  // address. Lines starting with # or ; are ignored.
  auto n = platform::parse_neighbours(
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.1      0x1         0x2         a4:2b:b0:11:22:33     *        wlan0\n"
      "192.168.1.7      0x1         0x0         00:00:00:00:00:00     *        wlan0\n"
      "192.168.1.8      0x1         0x2         00:00:00:00:00:00     *        wlan0\n");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].hardware, "a4:2b:b0:11:22:33");
  EXPECT_EQ(n[0].interface, "wlan0");
  EXPECT_EQ(platform::parse_nameservers("# generated\nsearch lan\nnameserver 192.168.1.1\n  nameserver\tfd00::1\n"
                                        ";nameserver 9.9.9.9\n"),
            (std::vector<std::string>{"192.168.1.1", "fd00::1"}));
}

TEST(LinuxStore, AnswersTheKeysTheReadAsksFor) {
  std::vector<platform::DefaultRoute> routes{{"eth0", "10.0.0.1", 100}, {"wlan0", "192.168.1.1", 600}};
  std::vector<platform::Neighbour> neighbours{{"10.0.0.1", "02:00:00:00:00:09", "wlan0"},  // other interface
                                              {"192.168.1.1", "a4:2b:b0:11:22:33", "wlan0"}};
  platform::Addresses addresses{{"lo", "127.0.0.1"},
                                {"eth0", "10.0.0.5"},
                                {"wlan0", "192.168.1.20"},
                                {"eth0", "10.0.0.6"},
                                {"docker0", "172.17.0.1"}};
  // Loopback gets no service, while docker0, which has an address but no route, does.
  auto store = platform::build_store(routes, neighbours, addresses, {"10.0.0.1"});
  // Asked again, between other patterns and bad ones, a pattern lists the same keys.
  const std::vector<std::string> ipv4{"State:/Network/Service/eth0/IPv4", "State:/Network/Service/wlan0/IPv4",
                                      "State:/Network/Service/docker0/IPv4"};
  const std::vector<std::string> wlan{"State:/Network/Service/wlan0/IPv4"};
  // Each pattern is asked twice, in a mixed order. A malformed pattern gives no list, and a valid
  // one lists the same keys each time.
  struct Ask {
    const char* pattern;
    std::optional<std::vector<std::string>> keys;
  } asks[] = {{"State:/Network/Service/[^/]+/IPv4", ipv4}, {"State:/Network/Service/w[^/]*/IPv4", wlan},
              {"State:/Network/Service/[^/+/IPv4", std::nullopt}, {"State:/Network/Service/[^/]+/IPv4", ipv4},
              {"State:/Network/Service/[^/+/IPv4", std::nullopt}, {"State:/Network/Service/w[^/]*/IPv4", wlan}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.pattern);
    auto listed = store.copy_key_list(ask.pattern);
    ASSERT_EQ(listed.has_value(), ask.keys.has_value());
    if (listed) {
      // texts reads the string items of the listed array.
      EXPECT_EQ(networks::texts(std::get<StoreArray>(listed->data)), *ask.keys);
    }
  }
  platform::FakeNetworkConfig config;
  platform::ScopedNetworkConfig installed(config);
  config.set_store(store);
  auto [identity, details] = networks::read({{"wlan0", "Wi-Fi"}, {"eth0", "Ethernet"}});
  // The primary route's router has no complete neighbour on its interface;
  // the second service's router has one, and that is the key.
  EXPECT_EQ(identity, (Identity{"a4:2b:b0:11:22:33", "Wi-Fi", false}));
  // The details follow the primary route: its interface and port, the store's nameserver, the
  // first eth0 address and the route's router.
  EXPECT_EQ(details, (networks::Details{"eth0", "Ethernet", {"10.0.0.1"}, "10.0.0.5", "10.0.0.1", std::nullopt}));

  // Without any complete neighbour the primary route gives the fallback key.
  config.set_store(platform::build_store(routes, {}, addresses, {}));
  // With an empty port table, the fallback key's kind is "Network".
  EXPECT_EQ(networks::read({}).first, (Identity{"10.0.0.1@eth0", "Network", true}));
  // No default route: no network, no interface.
  config.set_store(platform::build_store({}, {}, addresses, {}));
  auto offline = networks::read({});
  EXPECT_EQ(offline.first, std::nullopt);
  // Addresses alone give no details when there is no default route.
  EXPECT_EQ(offline.second, networks::Details{});
}

TEST(LinuxStore, HardwarePortsFromSysfs) {
  testkit::TempHome tmp;
  namespace fs = std::filesystem;
  fs::path root = fs::path(tmp.path()) / "net";
  // Makes a fake sysfs entry: one directory per interface, an optional marker subdirectory, and an
  // address file ending in a newline.
  auto iface = [&](const char* name, const char* marker, const char* address) {
    fs::create_directories(root / name);
    if (marker) fs::create_directories(root / name / marker);
    testkit::write_file((root / name / "address").string(), std::string(address) + "\n");
  };
  iface("wlan0", "wireless", "a4:83:e7:00:00:01");
  iface("br0", "bridge", "02:00:00:00:00:02");
  iface("eth0", "device", "52:54:00:00:00:03");
  iface("lo", nullptr, "00:00:00:00:00:00");
  iface("veth1", nullptr, "02:00:00:00:00:04");
  iface("wl\xff" "1", "wireless", "a4:83:e7:00:00:05");  // any bytes but "/" and spaces make a name
  // The marker decides the port: wireless gives Wi-Fi, bridge gives Bridge and device gives
  // Ethernet. lo and veth1, which have no marker, get no entry. A name byte that is not valid
  // UTF-8 becomes U+FFFD after parsing.
  std::string text = platform::hardware_ports_text(root.string());
  EXPECT_NE(text.find("Hardware Port: Wi-Fi\nDevice: wlan0\nEthernet Address: a4:83:e7:00:00:01\n"), std::string::npos)
      << text;
  EXPECT_EQ(networks::parse_ports(text), (networks::Ports{{"wlan0", "Wi-Fi"},
                                                          {"br0", "Bridge"},
                                                          {"eth0", "Ethernet"},
                                                          {"wl\uFFFD1", "Wi-Fi"}}));
}

// ------------------------------------------------------------ child programs

TEST(Run, DecodesOutputOfASuccessfulRunOnly) {
  // run gives the standard output of a run that exits 0. A nonzero exit or a missing program gives
  // nothing.
  auto out = networks::run("/bin/echo", {"hello", "world"});
  EXPECT_EQ(out, "hello world\n");
  EXPECT_EQ(networks::run("/bin/false", {"x"}), std::nullopt);
  EXPECT_EQ(networks::run("/nonexistent/program", {"x"}), std::nullopt);
  platform::RecordingRunner fake([](const platform::ProcessRequest&) {
    platform::ProcessOutput o;
    o.status = 0;
    o.out = "caf\xC3\xA9 \xFF!";
    return fw::Result<platform::ProcessOutput>(o);
  });
  platform::ScopedRunner installed(fake);
  // Valid UTF-8 passes through unchanged, and the stray byte 0xFF is replaced by the three-byte
  // U+FFFD sequence.
  EXPECT_EQ(networks::run("/usr/sbin/networksetup", {"-listallhardwareports"}), "caf\xC3\xA9 \xEF\xBF\xBD!");
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].argv, (std::vector<std::string>{"/usr/sbin/networksetup", "-listallhardwareports"}));
  // The program gets its arguments as given and no standard input.
  EXPECT_EQ(fake.calls()[0].input, std::nullopt);
}

// ------------------------------------------------------------ this machine

TEST(ThisMachine, ReadGivesItsNetworkKeyAndDetails) {
  auto route_text = testkit::read_file("/proc/net/route");
  auto routes = platform::parse_default_routes(route_text);
  // Without a default route there is nothing to compare, so the test is skipped rather than
  // failed.
  if (routes.empty()) GTEST_SKIP() << "this machine has no default route, so there is no network to read";

  // This machine's tables as they are: a read that sent towards its router
  // would leave the machine.
  platform::LinuxNetworkConfig tables_only(std::nullopt);
  platform::ScopedNetworkConfig installed(tables_only);
  auto ports = networks::ports();
  auto [identity, details] = networks::read(ports);
  // Prints what was read for whoever reads the test log; nothing is asserted on this line.
  std::printf("network: %s (%s%s); interface %s, port \"%s\", local %s, router %s, %zu DNS servers\n",
              identity ? identity->key.c_str() : "none", identity ? identity->kind.c_str() : "-",
              identity && identity->fallback ? ", fallback" : "", details.interface.c_str(), details.port.c_str(),
              details.local.value_or("none").c_str(), details.router.value_or("none").c_str(), details.dns.size());

  // The details must match the lowest-metric default route and the nameservers of
  // /etc/resolv.conf. No public address is looked up.
  EXPECT_EQ(details.interface, routes[0].interface);
  EXPECT_EQ(details.router, routes[0].gateway);
  ASSERT_TRUE(details.local) << "the primary interface has an IPv4 address";
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, details.local->c_str(), &a), 1) << *details.local;
  EXPECT_EQ(details.dns, platform::parse_nameservers(testkit::read_file("/etc/resolv.conf")));
  EXPECT_EQ(details.public_ip, std::nullopt);
  if (!routes[0].gateway) return;  // a route without a router may name no network
  ASSERT_TRUE(identity) << "a default route through a router names a network";
  // A fallback key is router@interface of that route. Any other key must have the form of six
  // colon-separated pairs of lower-case hex digits.
  if (identity->fallback) {
    EXPECT_EQ(identity->key, *routes[0].gateway + "@" + routes[0].interface);
  } else {
    EXPECT_TRUE(std::regex_match(identity->key, std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << identity->key;
  }
  EXPECT_FALSE(identity->kind.empty());
}
