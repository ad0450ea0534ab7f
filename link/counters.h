// The filter's byte counters per process, as the `counters` frame carries
// them: a header line, then per process a line "p PID RECEIVED SENT NAME" and
// its per-host lines "h PROTOCOL ADDRESS RECEIVED SENT". Counts are bytes of
// transport payload over the process's whole life, every socket it had.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace counters {

struct Host {
  bool udp = false;     // else TCP
  std::string address;  // the remote address, numeric (inet_ntop)
  uint64_t received = 0, sent = 0;
  bool operator==(const Host&) const = default;
};

struct Process {
  int32_t pid = 0;
  std::string name;  // the command name; a line break in it becomes '_'
  uint64_t received = 0, sent = 0;
  std::vector<Host> hosts;
  bool operator==(const Process&) const = default;
};

using Table = std::vector<Process>;

std::string encode(const Table& table);
// The table of a payload; none when any line is malformed, which means the
// two programs do not speak the same version.
std::optional<Table> decode(std::string_view payload);

}  // namespace counters
