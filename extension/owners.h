// The process behind a connection: its socket's inode from the kernel
// (sock_diag asked for that one socket by its exact addresses and ports), the
// pid holding the inode from /proc/PID/fd, and the process's token.
//
// Where the connect recorder runs, it names the process at once, or, for a
// connected UDP socket, once the kernel has named the socket. Otherwise:
// a new connection is a new socket, so its inode is always unknown. The
// processes that opened connections lately are looked at first: the
// descriptor number of their last socket (a new socket often takes the number
// a closed one freed), then their whole descriptor table; only then every
// process. There, a process's start is kept per pid while a pidfd says the
// process lives on; the program it runs is read at each connection, as an
// exec may have changed it: the file it executed where the recorder runs,
// else its exe link.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extension/connect_recorder.h"
#include "extension/identity.h"
#include "extension/packet.h"

namespace PurlowFilter {

// The inode of the ping socket in `table` (the text of /proc/net/icmp, or
// icmp6 for IPv6) that sends the echo requests of `t`: bound to its
// identifier as its port, from its local address or from any. 0: none.
uint32_t ping_inode(std::string_view table, const Tuple& t);
// Whether `range` (the text of net.ipv4.ping_group_range) leaves every group
// out, so that no process can open a ping socket: an echo request then
// comes from a raw socket. An unreadable range is taken as open.
bool ping_sockets_closed(std::string_view range);
// The inode of the one raw socket in `table` (the text of /proc/net/raw, or
// raw6), which sent an echo request where ping sockets are closed: any raw
// socket may write one, whatever its protocol, address or peer, so where
// there are two or more none is taken. 0: none.
uint32_t sole_raw_inode(std::string_view table);

class SocketOwners {
 public:
  SocketOwners();
  ~SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;

  struct Socket {
    uint32_t inode;  // 0: not known
    uint64_t cookie;
    bool sent_it = false;  // seen sending the very datagram (see sender)
  };
  // The process that holds the socket of the connection (its token: see
  // process_token), with its user where the connect recorder gave it; none
  // when the socket or its process cannot be found. A socket the caller
  // already found is not looked up again.
  std::optional<Owner> owner(const Tuple& t, std::optional<Socket> known = std::nullopt);
  // The connection's socket; none when the kernel has no such socket.
  std::optional<Socket> socket(const Tuple& t);
  // The socket a datagram of an allowed flow came from: the one the connect
  // recorder's check saw send it, where it runs (several sockets may be bound
  // to its local port, and the kernel, asked by its ends, names one of them
  // for all); else the kernel's.
  std::optional<Socket> sender(const Tuple& t);
  // Asks the connect recorder first; its connections need no socket look-up
  // and nothing from /proc. Each reader's owners may share one recorder.
  void use(std::shared_ptr<const ConnectRecorder> recorder) { recorder_ = std::move(recorder); }

 private:
  std::optional<Socket> ask(const Tuple& t, bool swapped);
  std::optional<Socket> echo_socket(const Tuple& t);

  struct Recent {
    int32_t pid;
    int fd;  // where its last socket was; -1: unknown
  };
  struct Process {
    uint64_t start;
    int pidfd;  // readable once the process has ended
  };
  // The token of the socket's holder, through sock_diag and /proc.
  std::optional<std::string> holder_token(const Tuple& t, std::optional<Socket> known);
  std::optional<int32_t> holder(uint32_t inode);
  std::optional<std::string> token_of(int32_t pid);
  // The device and inode of the program process `pid` (held by `pidfd`) runs.
  std::pair<uint64_t, uint64_t> program_of(int32_t pid, int pidfd) const;
  // The token of a socket's holder found before, with the program it runs now.
  std::optional<std::string> now(const std::string& token);
  void seen(int32_t pid, int fd);

  std::shared_ptr<const ConnectRecorder> recorder_;
  int diag_ = -1;
  uint32_t seq_ = 0;
  std::unordered_map<uint32_t, std::optional<std::string>> owners_;  // inode → token of its holder
  std::vector<Recent> recent_;                                        // newest last
  std::unordered_map<int32_t, Process> processes_;
};

}  // namespace PurlowFilter
