// The daemon's byte counters per process: what the kernel's counting programs
// keep (per process and per (process, protocol, remote address), every socket
// a process had) turned into the table the app reads over the link.
#pragma once

#include <sys/types.h>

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
  uid_t uid = 0;  // its real user
  std::string name;
  uint64_t received = 0, sent = 0;
};

struct HostCount {
  ProcessId id;
  bool udp = false;
  std::string address;
  uint64_t received = 0, sent = 0;
};

// A process's counts as an app gets them, with what decides which apps do.
struct ProcessReading {
  ProcessId id;
  uid_t uid = 0;
  bool ended = false;
  counters::Process row;
  bool operator==(const ProcessReading&) const = default;
};

// One reading of the counters: the processes ordered by pid, and those that
// ended with their pid now another process's, whose counts the app would mix
// with that process's: they are never reported.
struct BytesReport {
  std::vector<ProcessReading> processes;
  std::vector<ProcessId> hidden;
};

using Alive = std::function<bool(const ProcessId&)>;

BytesReport report(const std::vector<ProcessCount>& processes, const std::vector<HostCount>& hosts, const Alive& alive);

// Whether the process is running now, by /proc/PID/stat.
bool running(const ProcessId& id);

// Where the service reads the counters; the kernel's programs, or a test's.
class ProcessBytes {
 public:
  virtual ~ProcessBytes() = default;
  // The counts now: the processes running, and those that ended since the
  // last reading, whose last counts leave the counters with it (the caller
  // keeps them); none when they cannot be read.
  virtual std::optional<std::vector<ProcessReading>> read() = 0;
};

}  // namespace PurlowFilter
