/*
 * Builds the Linux side of the network configuration. The kernel's route, neighbour and resolver
 * texts are parsed into plain structs, `build_store` turns them into keyed dictionaries in a
 * `MapStore`, and `hardware_ports_text` walks /sys/class/net for the port listing. Each
 * `open_store` reads everything afresh. `RouterNeighbours` holds the only state kept between
 * opens, the last hardware address per router, under its own mutex. The fake config answers from
 * values a test sets behind one mutex, and the seam starts out on one static Linux config.
 */
#include "netconfig.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <sstream>
#include <unordered_map>

#include "framework/utf8.h"
#include "neighbour.h"
#include "proc.h"

namespace platform {

// ------------------------------------------------------------ MapStore

void MapStore::set(std::string key, StoreValue value) {
  // The search is linear. A key set again keeps its first position and only takes the new value,
  // which is how first-set order is kept.
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

std::optional<StoreValue> MapStore::copy_value(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return v;
  return std::nullopt;
}

namespace {

// `pattern` compiled as an extended expression; none when it is not one. The
// network pass asks with the same pattern every ten seconds, and compiling
// it costs far more than matching a store's few keys, so each thread keeps
// what it compiled (the few patterns of the code; a stranger one or two
// clear the lot rather than grow it).
const std::optional<std::regex>& compiled(std::string_view pattern) {
  // The cache is per thread, so no lock is needed. An invalid pattern is cached as none, so it is
  // not compiled again on every call either.
  thread_local std::unordered_map<std::string, std::optional<std::regex>> known;
  if (auto it = known.find(std::string(pattern)); it != known.end()) return it->second;
  // Once eight patterns are held, the whole cache is emptied before the next one is added, so it
  // never holds more than eight.
  if (known.size() >= 8) known.clear();
  std::optional<std::regex> re;
  try {
    re.emplace(pattern.begin(), pattern.end(), std::regex::extended);
  } catch (const std::regex_error&) {
  }
  // The reference stays valid only until this thread's next call clears the cache; copy_key_list
  // uses it before any such call.
  return known.emplace(std::string(pattern), std::move(re)).first->second;
}

}  // namespace

std::optional<StoreValue> MapStore::copy_key_list(std::string_view pattern) const {
  const auto& re = compiled(pattern);
  if (!re) return std::nullopt;
  StoreArray keys;
  for (const auto& [k, v] : entries_)
    if (std::regex_match(k, *re)) keys.push_back({k});
  return StoreValue{std::move(keys)};
}

// ------------------------------------------------------------ Linux sources

namespace {

// Fields are split on whitespace. A blank line gives an empty row, which `table` then drops by its
// field count.
std::vector<std::vector<std::string>> rows(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    out.push_back(std::move(row));
  }
  return out;
}

// The rows of a kernel table below its header line, with `fields` fields or more.
std::vector<std::vector<std::string>> table(std::string_view text, size_t fields) {
  // Row 0 is the header and is skipped even when it has enough fields.
  auto all = rows(text);
  std::vector<std::vector<std::string>> out;
  for (size_t i = 1; i < all.size(); ++i)
    if (all[i].size() >= fields) out.push_back(std::move(all[i]));
  return out;
}

// A whole unsigned 32-bit number in `base` ("0x" allowed in base 16).
std::optional<uint32_t> number(const std::string& s, int base) {
  try {
    size_t used = 0;
    // `used` must cover the whole string, so trailing characters fail. The bound check rejects
    // values past 32 bits where unsigned long is wider: "FFFFFFFF" passes and "100000000" fails.
    unsigned long v = std::stoul(s, &used, base);
    if (used != s.size() || v > 0xffffffffUL) return std::nullopt;
    return static_cast<uint32_t>(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// /proc/net/route prints each address as the raw network-order word.
std::string ipv4_text(uint32_t raw) {
  in_addr a{};
  // Parsing the printed hex gives back the same word the kernel held, so it goes into s_addr
  // without a byte swap.
  a.s_addr = raw;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

StoreValue text(std::string s) { return StoreValue{std::move(s)}; }

StoreValue text_array(const std::vector<std::string>& items) {
  StoreArray a;
  for (const auto& i : items) a.push_back(text(i));
  return StoreValue{std::move(a)};
}

// These are the kernel's route flags for "up" and "via gateway", and the neighbour flag for a
// complete entry.
constexpr uint32_t RTF_UP_FLAG = 0x1;
constexpr uint32_t RTF_GATEWAY_FLAG = 0x2;
constexpr uint32_t ATF_COM_FLAG = 0x2;

}  // namespace

std::vector<DefaultRoute> parse_default_routes(std::string_view text) {
  std::vector<DefaultRoute> out;
  // Columns used: 0 interface, 1 destination, 2 gateway, 3 flags, 6 metric and 7 mask. A row with
  // any field that does not parse is skipped.
  for (const auto& r : table(text, 8)) {
    auto dest = number(r[1], 16), gateway = number(r[2], 16), flags = number(r[3], 16), metric = number(r[6], 10),
         mask = number(r[7], 16);
    if (!dest || !gateway || !flags || !metric || !mask) continue;
    // A default route has destination 0 and mask 0 and must be up.
    if (*dest != 0 || *mask != 0 || !(*flags & RTF_UP_FLAG)) continue;
    DefaultRoute route{r[0], std::nullopt, *metric};
    // A route on the link itself, without the gateway flag or with a zero gateway, keeps no
    // gateway.
    if ((*flags & RTF_GATEWAY_FLAG) && *gateway != 0) route.gateway = ipv4_text(*gateway);
    out.push_back(std::move(route));
  }
  // A stable sort keeps the kernel's order among equal metrics, so the same table always picks the
  // same primary route.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.metric < b.metric; });
  return out;
}

std::vector<Neighbour> parse_neighbours(std::string_view text) {
  std::vector<Neighbour> out;
  // Columns used: 0 address, 2 flags, 3 hardware address and 5 device. Incomplete entries and
  // entries with an all-zero hardware address are skipped.
  for (const auto& r : table(text, 6)) {
    auto flags = number(r[2], 16);
    if (!flags || !(*flags & ATF_COM_FLAG) || r[3] == "00:00:00:00:00:00") continue;
    out.push_back({r[0], r[3], r[5]});
  }
  return out;
}

std::vector<std::string> parse_nameservers(std::string_view text) {
  std::vector<std::string> out;
  // Only rows whose first word is "nameserver" count; comment lines are skipped and fields after
  // the address are dropped.
  for (const auto& r : rows(text))
    if (r.size() >= 2 && r[0] == "nameserver") out.push_back(r[1]);
  return out;
}

MapStore build_store(std::vector<DefaultRoute> routes, std::vector<Neighbour> neighbours, Addresses addresses,
                     const std::vector<std::string>& nameservers) {
  // Linux allows any bytes in an interface name; the store holds UTF-8 text.
  for (auto& r : routes) r.interface = fw::utf8_lossy(std::move(r.interface));
  for (auto& n : neighbours) n.interface = fw::utf8_lossy(std::move(n.interface));
  for (auto& a : addresses) a.first = fw::utf8_lossy(std::move(a.first));
  MapStore store;
  if (!routes.empty()) {
    // Services are named by their interface, so the primary interface and the primary service get
    // the same name.
    StoreDict global{{"PrimaryInterface", text(routes[0].interface)}, {"PrimaryService", text(routes[0].interface)}};
    if (routes[0].gateway) global["Router"] = text(*routes[0].gateway);
    store.set("State:/Network/Global/IPv4", {std::move(global)});
  }
  std::vector<std::string> services;
  // The first call for an interface wins. Routes are added first, by metric, so a routed interface
  // keeps its gateway and comes before interfaces that only have addresses. The hardware address
  // is filled in only for a neighbour matching both the router and the interface.
  auto add_service = [&](const std::string& interface, const std::optional<std::string>& gateway) {
    if (std::find(services.begin(), services.end(), interface) != services.end()) return;
    services.push_back(interface);
    StoreDict service{{"InterfaceName", text(interface)}};
    if (gateway) {
      service["Router"] = text(*gateway);
      for (const auto& n : neighbours)
        if (n.address == *gateway && n.interface == interface) {
          service["ARPResolvedHardwareAddress"] = text(n.hardware);
          break;
        }
    }
    store.set("State:/Network/Service/" + interface + "/IPv4", {std::move(service)});
  };
  for (const auto& r : routes) add_service(r.interface, r.gateway);
  // Loopback gets no service but still gets an interface key below.
  for (const auto& [interface, address] : addresses)
    if (interface != "lo") add_service(interface, std::nullopt);

  std::vector<std::string> seen;
  // Addresses are grouped per interface in first-seen order: [(eth0,a),(wlan0,b),(eth0,c)] gives
  // eth0 → [a,c], then wlan0 → [b].
  for (const auto& [interface, address] : addresses) {
    if (std::find(seen.begin(), seen.end(), interface) != seen.end()) continue;
    seen.push_back(interface);
    std::vector<std::string> list;
    for (const auto& [i, a] : addresses)
      if (i == interface) list.push_back(a);
    store.set("State:/Network/Interface/" + interface + "/IPv4", {StoreDict{{"Addresses", text_array(list)}}});
  }
  if (!nameservers.empty())
    store.set("State:/Network/Global/DNS", {StoreDict{{"ServerAddresses", text_array(nameservers)}}});
  return store;
}

std::string hardware_ports_text(const std::string& sys_class_net) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // A listing error is caught in `ec` rather than thrown and leaves no names, so the output is
  // just the leading blank line and the VLAN footer.
  for (const auto& e : fs::directory_iterator(sys_class_net, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out = "\n";
  for (const auto& name : names) {
    fs::path dir = fs::path(sys_class_net) / name;
    std::string port;
    // Wireless is tested first so that a wireless interface is listed as Wi-Fi even if it also has
    // a device entry. An interface with no device entry is treated as virtual and skipped.
    if (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec)) {
      port = "Wi-Fi";
    } else if (fs::exists(dir / "bridge", ec)) {
      port = "Bridge";
    } else if (fs::exists(dir / "device", ec)) {
      port = "Ethernet";
    } else {
      continue;
    }
    std::string address = read_text((dir / "address").string()).value_or("");
    while (!address.empty() && (address.back() == '\n' || address.back() == ' ')) address.pop_back();
    // A missing, empty or all-zero address is printed as N/A.
    if (address.empty() || address == "00:00:00:00:00:00") address = "N/A";
    out += "Hardware Port: " + port + "\nDevice: " + fw::utf8_lossy(name) + "\nEthernet Address: " + address + "\n\n";
  }
  out += "VLAN Configurations\n===================\n";
  return out;
}

// ------------------------------------------------------------ router neighbours

namespace {

// The route must have a gateway, since it is dereferenced here.
const Neighbour* find_neighbour(const std::vector<Neighbour>& table, const DefaultRoute& r) {
  for (const auto& n : table)
    if (n.address == *r.gateway && n.interface == r.interface) return &n;
  return nullptr;
}

// A missing ARP table gives an empty list rather than an error.
std::vector<Neighbour> neighbour_table() { return parse_neighbours(read_text("/proc/net/arp").value_or("")); }

}  // namespace

// The lock is held across every wait, so concurrent reads run one after another and `last_` stays
// consistent. A read can take up to `wait` for each unresolved router.
std::vector<Neighbour> RouterNeighbours::read(const std::vector<DefaultRoute>& routes) {
  auto table = neighbour_table();
  std::vector<Neighbour> remembered;
  std::lock_guard lock(m_);
  for (const auto& r : routes) {
    if (!r.gateway) continue;
    if (wait_ && !find_neighbour(table, r))
      resolve_neighbour(*r.gateway, *wait_, [&] {
        // Each notification re-reads the whole table, and the last copy read is the one returned
        // below.
        table = neighbour_table();
        return find_neighbour(table, r) != nullptr;
      });
    auto key = std::make_pair(*r.gateway, r.interface);
    if (const Neighbour* n = find_neighbour(table, r)) {
      // A fresh entry updates the memory. When the table has no entry, the address last seen for
      // that router on that interface is added instead.
      last_[key] = n->hardware;
    } else if (auto it = last_.find(key); it != last_.end()) {
      remembered.push_back({*r.gateway, it->second, r.interface});
    }
  }
  // Remembered entries are appended only for routers the table lacks, so they never compete with a
  // real entry.
  table.insert(table.end(), remembered.begin(), remembered.end());
  return table;
}

// ------------------------------------------------------------ the seam

std::unique_ptr<DynamicStore> LinuxNetworkConfig::open_store(std::string_view) {
  Addresses addresses;
  ifaddrs* list = nullptr;
  // If getifaddrs fails, no addresses are listed. Only IPv4 is kept, one pair per address, so an
  // interface with two addresses appears twice.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      char buf[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
      addresses.emplace_back(i->ifa_name, buf);
    }
    ::freeifaddrs(list);
  }
  // Routes are read first because they decide which routers the neighbour read resolves.
  auto routes = parse_default_routes(read_text("/proc/net/route").value_or(""));
  auto neighbours = routers_.read(routes);
  return std::make_unique<MapStore>(build_store(std::move(routes), std::move(neighbours), std::move(addresses),
                                                parse_nameservers(read_text(resolv_conf_).value_or(""))));
}

std::optional<std::string> LinuxNetworkConfig::hardware_ports() { return hardware_ports_text("/sys/class/net"); }

void FakeNetworkConfig::set_store(std::optional<MapStore> store) {
  std::lock_guard lock(m_);
  store_ = std::move(store);
}

void FakeNetworkConfig::set_ports(std::optional<std::string> text) {
  std::lock_guard lock(m_);
  ports_ = std::move(text);
}

void FakeNetworkConfig::set_still(bool still) {
  std::lock_guard lock(m_);
  still_ = still;
}

size_t FakeNetworkConfig::opens() {
  std::lock_guard lock(m_);
  return opens_;
}

std::unique_ptr<DynamicStore> FakeNetworkConfig::open_store(std::string_view) {
  std::lock_guard lock(m_);
  // The count includes failed opens, so a test sees every attempt.
  ++opens_;
  if (!store_) return nullptr;
  // Each open gets its own copy, so a later set_store does not change stores already handed out.
  return std::make_unique<MapStore>(*store_);
}

std::optional<std::string> FakeNetworkConfig::hardware_ports() {
  std::lock_guard lock(m_);
  return ports_;
}

bool FakeNetworkConfig::still() {
  std::lock_guard lock(m_);
  return still_;
}

Seam<NetworkConfig>& network_config_seam() {
  // Both statics are built once, on the first call, and the seam starts out pointing at the Linux
  // config, which lives until exit.
  static LinuxNetworkConfig system;
  static Seam<NetworkConfig> seam(&system);
  return seam;
}

}  // namespace platform
