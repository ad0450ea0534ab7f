// What the per-process sampler reads of the system: one reading of the byte
// counters per process and per connection, in the text that
// `nettop -L 1 -x -n -J bytes_in,bytes_out -t external` prints, and the
// executable path of a process.
//
// On Linux the reading comes from the kernel's per-socket TCP counters
// (sock_diag with tcp_info: bytes_received, bytes_acked), each socket mapped
// to its process through /proc/PID/fd (once per socket: owners are kept
// between readings). It covers TCP only. A process's counts are the sum of
// its open sockets and the last-seen counts of its sockets that closed, so
// they only grow while the process lives; bytes a socket moved after the last
// reading before it closed are not seen.
//
// The kernel walks its whole socket table for a reading, milliseconds even
// when this network namespace holds no socket. A socket's counts move only
// with packets through the namespace's interfaces (loopback included), so
// while their counters stand still a reading repeats the last one unwalked.
#pragma once

#include "platform/kept_file.h"
#include "platform/seam.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

class ProcessCounters {
 public:
  virtual ~ProcessCounters() = default;
  // One reading; none when it could not be taken.
  virtual std::optional<std::string> nettop() = 0;
  // The executable's path of a process; none when it cannot be read.
  virtual std::optional<std::string> path(int32_t pid) = 0;
  // Changes when the counts start from another base (another source took
  // over): a reading of a new epoch is only compared with later ones.
  virtual uint64_t epoch() const { return 0; }
  // Whether a reading now would repeat the last one, known without taking it;
  // false when it cannot be known cheaply. Not while a reading is going on.
  virtual bool still() { return false; }
};

// One reading at a time: it keeps the socket owners and counts of the last one.
class SocketCounters final : public ProcessCounters {
 public:
  using Counters = std::function<std::optional<std::string>()>;
  // `external_only` leaves out connections to the loopback addresses;
  // `interfaces` gives the interface counters that say whether anything moved
  // (by default this namespace's, from /proc/net/dev).
  explicit SocketCounters(bool external_only = true, Counters interfaces = {})
      : external_only_(external_only), interfaces_(std::move(interfaces)) {}
  std::optional<std::string> nettop() override;
  std::optional<std::string> path(int32_t pid) override;
  bool still() override;

 private:
  // A listed socket as the last reading saw it.
  struct Seen {
    int32_t pid;
    uint64_t received, sent;
  };
  // A listed process: its name at the last reading and what its closed
  // sockets had moved, which belongs to it only while it is the same process.
  struct Listed {
    std::string name;
    uint64_t start = 0;  // start time, taken when a first socket closed
    uint64_t received = 0, sent = 0;
  };
  void retire_closed(const std::unordered_map<uint32_t, int32_t>& open);
  bool same_process(int32_t pid, const Listed& p, const std::string& name) const;
  std::optional<std::string> walk();
  std::optional<std::string> interfaces();

  bool external_only_;
  Counters interfaces_;
  KeptFile dev_{"/proc/net/dev"};  // read every 5 seconds when `interfaces_` is not given
  std::optional<std::string> last_interfaces_;  // as read before the last reading
  std::string last_;                            // the last reading
  std::unordered_map<uint32_t, int32_t> owners_;  // socket inode → pid, 0 when none was found
  std::unordered_map<uint32_t, Seen> seen_;       // socket inode → the last reading
  std::unordered_map<int32_t, Listed> listed_;    // pid → its process
};

// Not looked for yet; 0: no readable process holds the socket.
inline constexpr int32_t kUnknownOwner = -1;

// Fills in the owners of the kUnknownOwner inodes in `wanted` (socket inode →
// pid) from /proc/PID/fd, scanning the processes in `likely` (sorted) first
// and stopping once all are found; those not found become 0.
void find_socket_owners(std::unordered_map<uint32_t, int32_t>& wanted, const std::vector<int32_t>& likely);

// The descriptor number under which process `pid` holds the socket `inode`.
std::optional<int> find_socket_fd(int32_t pid, uint32_t inode);

// The process's source: the system's unless a test installs another.
Seam<ProcessCounters>& process_counters_seam();
inline ProcessCounters& process_counters() { return process_counters_seam().get(); }

using ScopedProcessCounters = Scoped<ProcessCounters, process_counters_seam>;

}  // namespace platform
