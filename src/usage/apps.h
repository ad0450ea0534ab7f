// The per-process sampler: readings of the per-process and per-connection
// byte counters every 5 seconds, their differences, and the live per-app rates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "usage/hosts.h"
#include "usage/net.h"

namespace apps {

struct Process {
  std::string name;  // the app name
  uint64_t received = 0, sent = 0;
};

struct ConnectionKey {
  int32_t pid = 0;
  std::string label;  // protocol, local and remote endpoint
  bool operator==(const ConnectionKey&) const = default;
};
struct ConnectionKeyHash {
  size_t operator()(const ConnectionKey& k) const;
};

struct Connection {
  net::Ip address;  // the remote address
  uint64_t received = 0, sent = 0;
};

// One cumulative reading.
struct Sample {
  std::unordered_map<int32_t, Process> processes;
  std::unordered_map<ConnectionKey, Connection, ConnectionKeyHash> connections;
};

// App name → bytes since the previous sample; no entry with both counts 0.
using AppBytes = std::unordered_map<std::string, net::Bytes>;

AppBytes deltas(const Sample& now, const Sample& before);
hosts::AppIpBytes host_deltas(const Sample& now, const Sample& before);

// The display name of a program from its executable path.
std::string app_name(std::string_view path);

// A reading's text parsed into a sample. `path_of(pid)` gives a process's
// executable path; `previous` lends the names of processes whose path is gone.
using PathOf = std::function<std::optional<std::string>(int32_t)>;
Sample parse(std::string_view text, const Sample* previous, const PathOf& path_of);

// The per-app rates of the last sample, the busiest first.
struct Live {
  std::vector<std::pair<std::string, std::pair<double, double>>> rates;  // (download, upload) per second
  static Live make(const AppBytes& deltas, double seconds);
  bool operator==(const Live&) const = default;
};

}  // namespace apps
