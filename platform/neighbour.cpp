/*
 * Makes the kernel resolve a neighbour and waits for the result. `send_towards` sends one empty
 * UDP datagram to the address. `resolve_neighbour` listens for neighbour-table notifications on a
 * netlink socket and asks the caller's check again after each batch, until the check holds or the
 * time runs out.
 */
#include "neighbour.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Closes its descriptor at scope end; a negative value from a failed socket call is left alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr uint16_t DISCARD_PORT = 9;

bool send_towards(const std::string& address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(DISCARD_PORT);
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
  Fd udp{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  return udp.fd >= 0 && ::sendto(udp.fd, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace

bool resolve_neighbour(const std::string& address, std::chrono::milliseconds wait,
                       const std::function<bool()>& resolved) {
  // Listening before the datagram goes out, so no change is missed.
  Fd events{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)};
  sockaddr_nl group{};
  group.nl_family = AF_NETLINK;
  group.nl_groups = RTMGRP_NEIGH;
  bool listening = events.fd >= 0 && ::bind(events.fd, reinterpret_cast<sockaddr*>(&group), sizeof group) == 0;
  // Without a datagram sent or a socket listening there is nothing to wait for, so the check is
  // asked just once.
  if (!send_towards(address) || !listening) return resolved();
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[8192];
  while (!resolved()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{events.fd, POLLIN, 0};
    // The time left is recomputed on each turn, so the total wait stays within `wait`. A poll
    // timeout or error ends with one last check.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return resolved();
    // The socket is non-blocking, so this drains every queued notification and stops when none is
    // left. Their content is not parsed; only the wakeup matters.
    while (::recv(events.fd, buf, sizeof buf, 0) > 0) {
    }
  }
  return true;
}

}  // namespace platform
