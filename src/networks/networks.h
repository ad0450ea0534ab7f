// Which network the machine is on, its connection details, the named
// networks the user has been on, and the loop that keeps them current.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "framework/app.h"
#include "framework/json.h"
#include "platform/netconfig.h"

// ------------------------------------------------------------ named networks

struct Network {
  std::string name;
  std::string kind;
  bool metered = false;
  bool operator==(const Network&) const = default;
};

void write_json(json::Writer& w, const Network& n);
bool read_json(json::Reader& r, Network& n);

// Every network seen, by network key in byte order; "networks.json".
struct Networks {
  std::map<std::string, Network> map;

  // "networks.json"; empty when it is missing, unreadable or invalid.
  static Networks load();
  void save() const;
  // Adds a record named after the kind ("Wi-Fi 2") unless the key is known.
  bool see(const std::string& key, const std::string& kind);
  // Renames a known network; any other key is left alone.
  void rename(const std::string& key, std::string name);
  // Drops a network's record (its name and metered flag); a network still in
  // use is seen again under its kind's name.
  void forget(const std::string& key);
  // Every key in display order: the current one, then by rank in `ranked`
  // (largest first; unranked keys after), then by name byte-wise.
  std::vector<std::string> ordered(const std::optional<std::string>& current,
                                   const std::vector<std::string_view>& ranked) const;
  // Same, for a ranking of (network key, byte pair) pairs such as Log::networks gives.
  template <class Ranking>
  std::vector<std::string> ordered(const std::optional<std::string>& current, const Ranking& ranking) const {
    std::vector<std::string_view> ranked;
    for (const auto& [key, bytes] : ranking) ranked.emplace_back(key);
    return ordered(current, ranked);
  }
  bool operator==(const Networks&) const = default;
};

void write_json(json::Writer& w, const Networks& n);
bool read_json(json::Reader& r, Networks& n);

// The network in use; none when offline or while a fallback key awaits its second read.
struct Current {
  std::optional<std::string> key;
  bool operator==(const Current&) const = default;
};

namespace networks {

// ------------------------------------------------------------ identity and details

using Dictionary = platform::StoreDict;
// Interface name → hardware port name ("en0" → "Wi-Fi").
using Ports = std::unordered_map<std::string, std::string>;

// A network as read: its key, its kind, and whether the key is the
// "router@interface" fallback that needs a second equal read.
struct Identity {
  std::string key;
  std::string kind;
  bool fallback = false;
  bool operator==(const Identity&) const = default;
};

struct Public {
  std::string ip;
  std::string location;
  bool operator==(const Public&) const = default;
};

struct Details {
  std::string interface;
  std::string port;
  std::vector<std::string> dns;
  std::optional<std::string> local;
  std::optional<std::string> router;
  std::optional<Public> public_ip;
  bool operator==(const Details&) const = default;
};

// A handle on the dynamic store, opened as "Purlow".
class Store {
 public:
  static std::optional<Store> open();
  // The value under `key` when it is a dictionary.
  std::optional<Dictionary> get(std::string_view key) const;
  // The keys matching `pattern` when the store answers with an array.
  std::optional<platform::StoreArray> keys(std::string_view pattern) const;

 private:
  explicit Store(std::unique_ptr<platform::DynamicStore> handle) : handle_(std::move(handle)) {}
  std::unique_ptr<platform::DynamicStore> handle_;
};

std::optional<std::string> string(const Dictionary& d, std::string_view key);
std::vector<std::string> strings(const Dictionary& d, std::string_view key);
std::vector<std::string> texts(const platform::StoreArray& array);

// Runs `program` with `args` (no shell, no input); its output as UTF-8 text
// (invalid sequences as U+FFFD) when it exits with status 0.
std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args);

// The hardware-port table from the `networksetup -listallhardwareports` text.
Ports parse_ports(std::string_view text);
Ports ports();

// The network of the first service with a router hardware address, else the
// first with a router ("router@interface", a fallback), else none.
std::optional<Identity> detect(const std::vector<Dictionary>& services, const Ports& ports);
std::pair<std::optional<Identity>, Details> read(const Ports& ports);

// ------------------------------------------------------------ public IP and the loop

// The "ip=" and "loc=" lines of a trace answer; none without an "ip=" line.
std::optional<Public> parse_trace(std::string_view text);
// Asks the trace endpoint at `url` through curl (5 s at most).
std::optional<Public> public_ip(const std::string& url = build::TRACE_URL);

// Starts the network loop: a pass now, then one every 10 s (left out while the
// last has not ended), until the application is gone. Keeps `Current`,
// `Details` and `Networks` up to date.
void watch_network(fw::App& app, std::string trace_url = build::TRACE_URL);

}  // namespace networks
