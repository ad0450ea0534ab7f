#include "extension/owners.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "extension/identity.h"
#include "platform/sockets.h"

namespace PurlowFilter {

namespace {

constexpr size_t kMaxOwners = 4096;
constexpr size_t kRecent = 8;

void put(__be32* dst, uint8_t family, const std::array<uint8_t, 16>& a) {
  std::memcpy(dst, a.data(), family == AF_INET ? 4 : 16);
}

}  // namespace

SocketOwners::SocketOwners() {
  diag_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  timeval tv{1, 0};
  if (diag_ >= 0) ::setsockopt(diag_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

SocketOwners::~SocketOwners() {
  if (diag_ >= 0) ::close(diag_);
}

// One request for one socket. The kernel's UDP lookup reads the request's
// source as the remote end (`swapped`); TCP reads it as the local end.
std::optional<uint32_t> SocketOwners::ask(const Tuple& t, bool swapped) {
  struct {
    nlmsghdr nh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nh.nlmsg_len = sizeof msg;
  msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nh.nlmsg_flags = NLM_F_REQUEST;
  msg.nh.nlmsg_seq = ++seq_;
  msg.req.sdiag_family = t.family;
  msg.req.sdiag_protocol = t.protocol;
  msg.req.idiag_states = ~0u;
  const auto& src = swapped ? t.remote : t.local;
  const auto& dst = swapped ? t.local : t.remote;
  put(msg.req.id.idiag_src, t.family, src);
  put(msg.req.id.idiag_dst, t.family, dst);
  msg.req.id.idiag_sport = htons(swapped ? t.remote_port : t.local_port);
  msg.req.id.idiag_dport = htons(swapped ? t.local_port : t.remote_port);
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag_, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return std::nullopt;
  alignas(nlmsghdr) char buf[8192];
  while (true) {
    ssize_t n = ::recv(diag_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != seq_) continue;  // a late answer to an earlier request
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
      auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      if (m->idiag_inode == 0) return std::nullopt;
      return m->idiag_inode;
    }
  }
}

std::optional<uint32_t> SocketOwners::inode(const Tuple& t) {
  if (diag_ < 0 || (t.protocol != IPPROTO_TCP && t.protocol != IPPROTO_UDP)) return std::nullopt;
  bool udp = t.protocol == IPPROTO_UDP;
  if (auto found = ask(t, udp)) return found;
  if (t.family == AF_INET6 || !udp) return std::nullopt;
  // An IPv4 datagram sent from an IPv6 socket: ask its family by mapped addresses.
  Tuple mapped = t;
  mapped.family = AF_INET6;
  for (auto* a : {&mapped.local, &mapped.remote}) {
    std::array<uint8_t, 16> m{};
    m[10] = m[11] = 0xff;
    std::copy_n(a->begin(), 4, m.begin() + 12);
    *a = m;
  }
  return ask(mapped, true);
}

std::optional<std::string> SocketOwners::token(const Tuple& t) {
  auto node = inode(t);
  if (!node) return std::nullopt;
  if (auto known = owners_.find(*node); known != owners_.end()) return known->second;
  std::unordered_map<uint32_t, int32_t> wanted{{*node, platform::kUnknownOwner}};
  std::vector<int32_t> likely = recent_;
  std::sort(likely.begin(), likely.end());
  platform::find_socket_owners(wanted, likely);
  int32_t pid = wanted.begin()->second;
  if (pid <= 0) return std::nullopt;  // not cached: the holder may show up later
  if (std::find(recent_.begin(), recent_.end(), pid) == recent_.end()) {
    if (recent_.size() >= kRecent) recent_.erase(recent_.begin());
    recent_.push_back(pid);
  }
  auto token = process_token(pid);  // pid and start time: a reused pid is another process
  if (owners_.size() >= kMaxOwners) owners_.clear();
  owners_.emplace(*node, token);
  return token;
}

}  // namespace PurlowFilter
