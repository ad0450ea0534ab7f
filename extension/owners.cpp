#include "extension/owners.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "extension/identity.h"
#include "platform/proc.h"
#include "platform/sockets.h"

namespace PurlowFilter {

namespace {

constexpr size_t kMaxOwners = 4096;
constexpr size_t kRecent = 8;
constexpr size_t kMaxProcesses = 256;  // each holds a pidfd

void put(__be32* dst, uint8_t family, const std::array<uint8_t, 16>& a) {
  std::memcpy(dst, a.data(), family == AF_INET ? 4 : 16);
}

// An address of a /proc/net table: 32-bit words in hex, each as the host
// reads it.
std::optional<std::array<uint8_t, 16>> proc_address(std::string_view hex) {
  std::array<uint8_t, 16> a{};
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  for (size_t w = 0; w < hex.size() / 8; ++w) {
    uint32_t word = 0;
    auto [end, ec] = std::from_chars(hex.data() + w * 8, hex.data() + w * 8 + 8, word, 16);
    if (ec != std::errc() || end != hex.data() + w * 8 + 8) return std::nullopt;
    std::memcpy(a.data() + w * 4, &word, 4);
  }
  return a;
}

// A socket of a /proc/net table (icmp, raw and the like): its local end and inode.
struct TableRow {
  std::string local;
  uint32_t inode = 0;
};

// The rows of `table` below its heading; a row that does not read is left out.
std::vector<TableRow> table_rows(std::string_view table) {
  std::vector<TableRow> rows;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, remote, skip;
    TableRow row;
    fields >> slot >> row.local >> remote;
    for (int i = 0; i < 6; ++i) fields >> skip;  // state, queues, timer, retransmits, uid, timeout
    if (fields >> row.inode) rows.push_back(std::move(row));
  }
  return rows;
}

// A /proc table's text; empty where it can't be read.
std::string table_text(const char* path) { return platform::read_text(path).value_or(""); }

}  // namespace

uint32_t ping_inode(std::string_view table, const Tuple& t) {
  const std::array<uint8_t, 16> any{};
  for (const auto& [local, inode] : table_rows(table)) {
    size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    auto address = proc_address(std::string_view(local).substr(0, colon));
    unsigned port = 0;
    auto [end, ec] = std::from_chars(local.data() + colon + 1, local.data() + local.size(), port, 16);
    if (!address || ec != std::errc() || port != t.local_port) continue;
    if ((*address == t.local || *address == any) && inode) return inode;
  }
  return 0;
}

bool ping_sockets_closed(std::string_view range) {
  std::istringstream fields{std::string(range)};
  uint32_t low = 0, high = 0;
  return fields >> low >> high && low > high;
}

uint32_t sole_raw_inode(std::string_view table) {
  auto rows = table_rows(table);
  return rows.size() == 1 ? rows.front().inode : 0;
}

SocketOwners::SocketOwners() {
  diag_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  timeval tv{1, 0};
  if (diag_ >= 0) ::setsockopt(diag_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

SocketOwners::~SocketOwners() {
  if (diag_ >= 0) ::close(diag_);
  for (auto& [_, p] : processes_) ::close(p.pidfd);
}

// One request for one socket. The kernel's UDP lookup reads the request's
// source as the remote end (`swapped`); TCP reads it as the local end.
std::optional<SocketOwners::Socket> SocketOwners::ask(const Tuple& t, bool swapped) {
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
      return Socket{m->idiag_inode, m->id.idiag_cookie[0] | uint64_t{m->id.idiag_cookie[1]} << 32};
    }
  }
}

// No socket diagnostics for ping or raw sockets: their tables in /proc name
// them. The ping socket bound to the echo's identifier; else, where no
// process may open ping sockets (a ping then sends from a raw socket), the
// one raw socket there is. Where ping sockets are open, a ping socket closed
// since must not pass for a raw one.
std::optional<SocketOwners::Socket> SocketOwners::echo_socket(const Tuple& t) {
  bool v4 = t.protocol == IPPROTO_ICMP;
  if (uint32_t inode = ping_inode(table_text(v4 ? "/proc/net/icmp" : "/proc/net/icmp6"), t)) return Socket{inode, 0};
  if (!ping_sockets_closed(table_text("/proc/sys/net/ipv4/ping_group_range"))) return std::nullopt;
  if (uint32_t inode = sole_raw_inode(table_text(v4 ? "/proc/net/raw" : "/proc/net/raw6"))) return Socket{inode, 0};
  return std::nullopt;
}

std::optional<SocketOwners::Socket> SocketOwners::socket(const Tuple& t) {
  if (t.protocol == IPPROTO_ICMP || t.protocol == IPPROTO_ICMPV6) return echo_socket(t);
  bool udp = udp_like(t.protocol);
  if (diag_ < 0 || (t.protocol != IPPROTO_TCP && !udp)) return std::nullopt;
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

std::optional<SocketOwners::Socket> SocketOwners::sender(const Tuple& t) {
  auto asked = socket(t);
  auto seen = recorder_ ? recorder_->left_to_filter(t) : std::nullopt;
  if (!seen) return asked;
  return Socket{asked && asked->cookie == *seen ? asked->inode : 0, *seen, true};
}

std::optional<int32_t> SocketOwners::holder(uint32_t inode) {
  char path[64], link[64];
  std::string want = "socket:[" + std::to_string(inode) + "]";
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
    if (it->fd < 0) continue;
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", it->pid, it->fd);
    ssize_t n = ::readlink(path, link, sizeof link);
    if (n > 0 && std::string_view(link, static_cast<size_t>(n)) == want) return it->pid;
  }
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
    if (auto fd = platform::find_socket_fd(it->pid, inode)) {
      it->fd = *fd;
      return it->pid;
    }
  std::unordered_map<uint32_t, int32_t> wanted{{inode, platform::kUnknownOwner}};
  platform::find_socket_owners(wanted, {});
  if (int32_t pid = wanted.begin()->second; pid > 0) return pid;
  return std::nullopt;
}

void SocketOwners::seen(int32_t pid, int fd) {
  auto it = std::find_if(recent_.begin(), recent_.end(), [pid](const Recent& r) { return r.pid == pid; });
  if (it != recent_.end()) {
    Recent r = *it;
    recent_.erase(it);
    recent_.push_back(fd >= 0 ? Recent{pid, fd} : r);
    return;
  }
  if (recent_.size() >= kRecent) recent_.erase(recent_.begin());
  recent_.push_back({pid, fd});
}

std::optional<std::string> SocketOwners::token_of(int32_t pid) {
  if (auto it = processes_.find(pid); it != processes_.end()) {
    auto [dev, ino] = program_of(pid, it->second.pidfd);
    pollfd p{it->second.pidfd, POLLIN, 0};
    // Still the same process, after its program was read.
    if (::poll(&p, 1, 0) == 0) return make_token(static_cast<uint32_t>(pid), it->second.start, dev, ino);
    ::close(it->second.pidfd);
    processes_.erase(it);
  }
  auto start = platform::start_time(pid);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The pidfd was opened after the start was read: make sure it is the same process.
  if (!start || pidfd < 0 || platform::start_time(pid) != start) {
    if (pidfd >= 0) ::close(pidfd);
    return std::nullopt;
  }
  auto [dev, ino] = program_of(pid, pidfd);
  if (processes_.size() >= kMaxProcesses) {
    for (auto& [_, p] : processes_) ::close(p.pidfd);
    processes_.clear();
  }
  processes_.emplace(pid, Process{*start, pidfd});
  return make_token(static_cast<uint32_t>(pid), *start, dev, ino);
}

// What the process executed, where the recorder runs: its exe link is its
// own to rename. One that ran before the recorder and was not seen since has
// only its exe link.
std::pair<uint64_t, uint64_t> SocketOwners::program_of(int32_t pid, int pidfd) const {
  if (recorder_)
    if (auto ran = recorder_->executed().of(pidfd)) return {ran->dev, ran->ino};
  return program_file(pid);
}

// A process that has ended keeps the token it had.
std::optional<std::string> SocketOwners::now(const std::string& token) {
  auto parts = parse_token(token);
  if (!parts) return token;
  auto fresh = token_of(static_cast<int32_t>(parts->pid));
  if (fresh && parse_token(*fresh)->start == parts->start) return fresh;
  return token;
}

std::optional<Owner> SocketOwners::owner(const Tuple& t, std::optional<Socket> known) {
  // A datagram seen sent by its socket is that socket's process's, whoever
  // sent on its ends last.
  if (recorder_ && !(known && known->sent_it))
    if (auto recorded = recorder_->owner(t)) return recorded;
  auto token = holder_token(t, known);
  if (!token) return std::nullopt;
  return Owner{std::move(*token), std::nullopt, std::nullopt};
}

std::optional<std::string> SocketOwners::holder_token(const Tuple& t, std::optional<Socket> known) {
  auto found = known ? known : socket(t);
  if (!found) return std::nullopt;
  // Connected, or sent on, before this datagram: its process may run another program by now.
  if (recorder_ && udp_like(t.protocol))
    if (auto recorded = recorder_->connected_udp(found->cookie)) return now(*recorded);
  uint32_t node = found->inode;
  if (node == 0) return std::nullopt;
  if (auto known = owners_.find(node); known != owners_.end()) return known->second ? now(*known->second) : std::nullopt;
  auto pid = holder(node);
  if (!pid) return std::nullopt;  // not cached: the holder may show up later
  auto hint = std::find_if(recent_.begin(), recent_.end(), [&](const Recent& r) { return r.pid == *pid; });
  seen(*pid, hint == recent_.end() ? -1 : hint->fd);
  auto token = token_of(*pid);
  if (owners_.size() >= kMaxOwners) owners_.clear();
  owners_.emplace(node, token);
  return token;
}

}  // namespace PurlowFilter
