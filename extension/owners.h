// The process behind a connection: its socket's inode from the kernel
// (sock_diag asked for that one socket by its exact addresses and ports), the
// pid holding the inode from /proc/PID/fd, and the process's token.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "extension/packet.h"

namespace PurlowFilter {

class SocketOwners {
 public:
  SocketOwners();
  ~SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;

  // The token (see process_token) of the process that holds the socket of the
  // connection; none when the socket or its process cannot be found.
  std::optional<std::string> token(const Tuple& t);
  // The socket's inode; none when the kernel has no such socket.
  std::optional<uint32_t> inode(const Tuple& t);

 private:
  std::optional<uint32_t> ask(const Tuple& t, bool swapped);

  int diag_ = -1;
  uint32_t seq_ = 0;
  std::unordered_map<uint32_t, std::optional<std::string>> owners_;  // inode → token of its holder
  std::vector<int32_t> recent_;                   // pids that opened connections lately, first scanned
};

}  // namespace PurlowFilter
