// The network configuration as the app reads it: a dynamic store of keyed
// property-list values ("State:/Network/Global/IPv4" and friends) and the
// hardware-port listing in the text form of `networksetup
// -listallhardwareports`. On Linux both are built from the kernel's tables:
// the default route, the neighbour table, the interface addresses,
// /etc/resolv.conf and /sys/class/net. Tests install a double.
#pragma once

#include "platform/netwatch.h"
#include "platform/seam.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A property-list value: number, string, array or dictionary.
struct StoreValue;
using StoreArray = std::vector<StoreValue>;
using StoreDict = std::map<std::string, StoreValue, std::less<>>;
struct StoreValue {
  std::variant<int64_t, std::string, StoreArray, StoreDict> data;
};

// One open handle on the dynamic store.
class DynamicStore {
 public:
  virtual ~DynamicStore() = default;
  // The value under `key`; none when the key is absent.
  virtual std::optional<StoreValue> copy_value(std::string_view key) const = 0;
  // The keys that match the regular expression `pattern` as a whole, as an
  // array of strings in the store's order; none for an invalid pattern.
  virtual std::optional<StoreValue> copy_key_list(std::string_view pattern) const = 0;
};

// A store held in memory; keys keep the order in which they were first set.
class MapStore final : public DynamicStore {
 public:
  void set(std::string key, StoreValue value);
  std::optional<StoreValue> copy_value(std::string_view key) const override;
  std::optional<StoreValue> copy_key_list(std::string_view pattern) const override;

 private:
  std::vector<std::pair<std::string, StoreValue>> entries_;
};

// ------------------------------------------------------------ Linux sources

// A default route from /proc/net/route.
struct DefaultRoute {
  std::string interface;
  std::optional<std::string> gateway;  // none for a route without a gateway
  uint32_t metric = 0;
};
// The default routes of /proc/net/route, lowest metric first (stable).
std::vector<DefaultRoute> parse_default_routes(std::string_view text);

struct Neighbour {
  std::string address;
  std::string hardware;
  std::string interface;
};
// The complete entries of /proc/net/arp (resolved, with a non-zero address).
std::vector<Neighbour> parse_neighbours(std::string_view text);

// The "nameserver" addresses of a resolv.conf, in order.
std::vector<std::string> parse_nameservers(std::string_view text);

// (interface, IPv4 address) pairs, in the order the system lists them.
using Addresses = std::vector<std::pair<std::string, std::string>>;

// The store's keys built from those sources: the global IPv4 state from the
// first (lowest-metric) default route, one service per interface named by the
// interface (routed ones first, by metric, then the other addressed ones),
// each interface's IPv4 addresses and the global DNS servers. Interface names
// that are not UTF-8 are stored with U+FFFD for each invalid sequence.
MapStore build_store(std::vector<DefaultRoute> routes, std::vector<Neighbour> neighbours, Addresses addresses,
                     const std::vector<std::string>& nameservers);

// The `networksetup -listallhardwareports` text for the interfaces under
// `sys_class_net`: wireless → "Wi-Fi", bridge → "Bridge", any other device
// backed by hardware → "Ethernet"; virtual interfaces are not listed. Names
// as in `build_store`.
std::string hardware_ports_text(const std::string& sys_class_net);

// ------------------------------------------------------------ the seam

class NetworkConfig {
 public:
  virtual ~NetworkConfig() = default;
  // A fresh handle on the dynamic store opened under `name`; null when it
  // cannot be opened.
  virtual std::unique_ptr<DynamicStore> open_store(std::string_view name) = 0;
  // What `networksetup -listallhardwareports` prints; none when it fails.
  virtual std::optional<std::string> hardware_ports() = 0;
  // Whether nothing a store reads has changed since the last call, known
  // cheaply without reading it; false when it cannot be known, and on the
  // first call. Each call takes in what came since the one before: one
  // caller asks.
  virtual bool still() { return false; }
};

// The neighbours of the default routes' routers. A router without a complete
// entry is resolved by the kernel (`resolve_neighbour`, waiting `wait` at
// most; none: the tables are only read and nothing is sent); until it is, the
// hardware address last seen for that router on that interface stands in, so
// one network keeps one key.
class RouterNeighbours {
 public:
  explicit RouterNeighbours(std::optional<std::chrono::milliseconds> wait) : wait_(wait) {}
  // The table's complete entries, with the routers' filled in as above.
  std::vector<Neighbour> read(const std::vector<DefaultRoute>& routes);

 private:
  std::optional<std::chrono::milliseconds> wait_;
  std::mutex m_;
  std::map<std::pair<std::string, std::string>, std::string> last_;  // (router, interface) → hardware address
};

class LinuxNetworkConfig final : public NetworkConfig {
 public:
  // `resolve`: how long a read waits for a router's entry (see
  // RouterNeighbours); `resolv_conf`: where the DNS servers are read from.
  explicit LinuxNetworkConfig(std::optional<std::chrono::milliseconds> resolve = std::chrono::milliseconds(200),
                              std::string resolv_conf = "/etc/resolv.conf")
      : routers_(resolve), resolv_conf_(resolv_conf), watch_(std::move(resolv_conf)) {}
  std::unique_ptr<DynamicStore> open_store(std::string_view name) override;
  std::optional<std::string> hardware_ports() override;
  // From the kernel's notifications of this network namespace (that of the
  // first call's thread) and the resolver file's; see NetWatch.
  bool still() override { return watch_.still(); }

 private:
  RouterNeighbours routers_;
  std::string resolv_conf_;
  NetWatch watch_;
};

// Test double: answers from a store and a port listing the test sets.
class FakeNetworkConfig final : public NetworkConfig {
 public:
  // Each open gets a copy of `store`; none makes opening fail.
  void set_store(std::optional<MapStore> store);
  void set_ports(std::optional<std::string> text);
  // What `still` answers from now on.
  void set_still(bool still);
  // How many stores have been opened.
  size_t opens();
  std::unique_ptr<DynamicStore> open_store(std::string_view name) override;
  std::optional<std::string> hardware_ports() override;
  bool still() override;

 private:
  std::mutex m_;
  std::optional<MapStore> store_ = MapStore{};
  std::optional<std::string> ports_;
  bool still_ = false;
  size_t opens_ = 0;
};

// The process's network configuration: Linux's unless a test installs another.
Seam<NetworkConfig>& network_config_seam();
inline NetworkConfig& network_config() { return network_config_seam().get(); }

using ScopedNetworkConfig = Scoped<NetworkConfig, network_config_seam>;

}  // namespace platform
