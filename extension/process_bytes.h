// The daemon's byte counters per process: what the kernel's counting programs
// keep (per process and per (process, protocol, remote address), every socket
// a process had) turned into the table the app reads over the link.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/counters.h"

namespace PurlowFilter {

// A process by its pid and start (in clock ticks since boot, as
// /proc/PID/stat gives it), so a reused pid is another process.
struct ProcessId {
  int32_t pid = 0;
  uint64_t start = 0;
  bool operator==(const ProcessId&) const = default;
};

struct ProcessCount {
  ProcessId id;
  std::string name;
  uint64_t received = 0, sent = 0;
};

struct HostCount {
  ProcessId id;
  bool udp = false;
  std::string address;
  uint64_t received = 0, sent = 0;
};

// One reading of the counters as the app gets it, and the processes that
// ended: their last counts are in this table, after which they are forgotten.
struct BytesReport {
  counters::Table table;
  std::vector<ProcessId> ended;
};

using Alive = std::function<bool(const ProcessId&)>;

// The table ordered by pid. A process that ended is reported once more, unless
// its pid already belongs to a new process, whose counts the app would
// otherwise mix with it.
BytesReport report(const std::vector<ProcessCount>& processes, const std::vector<HostCount>& hosts, const Alive& alive);

// Whether the process is running now, by /proc/PID/stat.
bool running(const ProcessId& id);

// Where the service reads the counters; the kernel's programs, or a test's.
class ProcessBytes {
 public:
  virtual ~ProcessBytes() = default;
  // The table now; none when the counters cannot be read.
  virtual std::optional<counters::Table> table() = 0;
};

}  // namespace PurlowFilter
