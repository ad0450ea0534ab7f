#include "sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/utf8.h"
#include "proc.h"

namespace platform {
namespace {

struct Socket {
  uint32_t inode = 0;
  bool v6 = false;  // IPv4-mapped addresses count as IPv4
  std::array<uint8_t, 16> local{}, remote{};
  uint16_t local_port = 0, remote_port = 0;
  uint64_t received = 0, sent = 0;
};

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool mapped_v4(const uint8_t* a) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a, prefix, 12) == 0;
}

Socket from_message(const inet_diag_msg& m, const tcp_info* info, size_t info_len) {
  Socket s;
  s.inode = m.idiag_inode;
  s.local_port = ntohs(m.id.idiag_sport);
  s.remote_port = ntohs(m.id.idiag_dport);
  auto src = reinterpret_cast<const uint8_t*>(m.id.idiag_src);
  auto dst = reinterpret_cast<const uint8_t*>(m.id.idiag_dst);
  if (m.idiag_family == AF_INET6 && !(mapped_v4(src) && mapped_v4(dst))) {
    s.v6 = true;
    std::memcpy(s.local.data(), src, 16);
    std::memcpy(s.remote.data(), dst, 16);
  } else {
    size_t at = m.idiag_family == AF_INET6 ? 12 : 0;
    std::memcpy(s.local.data(), src + at, 4);
    std::memcpy(s.remote.data(), dst + at, 4);
  }
  auto field = [&](size_t offset, uint64_t& out) {
    if (!info || info_len < offset + sizeof out) return false;
    std::memcpy(&out, reinterpret_cast<const char*>(info) + offset, sizeof out);
    return true;
  };
  field(offsetof(tcp_info, tcpi_bytes_received), s.received);
  field(offsetof(tcp_info, tcpi_bytes_acked), s.sent);
  // An actively opened socket counts its SYN as one byte acknowledged; the
  // bytes sent (retransmissions included) bound the count without it.
  if (uint64_t sent = 0; field(offsetof(tcp_info, tcpi_bytes_sent), sent)) s.sent = std::min(s.sent, sent);
  return s;
}

// Every TCP socket that belongs to a process (not listening, not in
// TIME-WAIT or SYN-RECV, which have no descriptor), of both address families:
// the older request walks the kernel's table once for both, where a request
// per family walks all of it for each.
bool dump(int nl, std::vector<Socket>& out) {
  struct {
    nlmsghdr h;
    inet_diag_req r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = TCPDIAG_GETSOCK;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.r.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  // The kernel's TCP state numbers.
  constexpr unsigned syn_recv = 3, time_wait = 6, listen = 10, new_syn_recv = 12;
  req.r.idiag_states = ~((1u << syn_recv) | (1u << time_wait) | (1u << listen) | (1u << new_syn_recv));
  if (::send(nl, &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) return false;
  // On the heap, in the reading thread alone: thread-local storage of fixed
  // size would be zeroed into every thread the process starts.
  static thread_local std::vector<nlmsghdr> buf((1 << 16) / sizeof(nlmsghdr));
  for (;;) {
    ssize_t n = ::recv(nl, buf.data(), buf.size() * sizeof(nlmsghdr), 0);
    if (n <= 0) return false;
    int left = static_cast<int>(n);
    for (auto* h = buf.data(); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      if (m->idiag_inode == 0) continue;
      const tcp_info* info = nullptr;
      size_t info_len = 0;
      int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
      for (auto* a = reinterpret_cast<rtattr*>(m + 1); RTA_OK(a, attrs); a = RTA_NEXT(a, attrs)) {
        if (a->rta_type != INET_DIAG_INFO) continue;
        info = static_cast<const tcp_info*>(RTA_DATA(a));
        info_len = RTA_PAYLOAD(a);
      }
      out.push_back(from_message(*m, info, info_len));
    }
  }
}

std::optional<std::vector<Socket>> tcp_sockets() {
  Fd nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.fd < 0) return std::nullopt;
  std::vector<Socket> out;
  if (!dump(nl.fd, out)) return std::nullopt;
  return out;
}

// nettop's short process name: the executable's file name, else the command name.
std::string process_name(int32_t pid, ProcessCounters& paths) {
  std::string name;
  if (auto p = paths.path(pid)) {
    name = p->substr(p->rfind('/') + 1);
  } else if (auto comm = read_text("/proc/" + std::to_string(pid) + "/comm")) {
    name = *comm;
    while (!name.empty() && name.back() == '\n') name.pop_back();
  }
  // A comma or line break would split the record; a file name may hold any bytes.
  std::replace_if(name.begin(), name.end(), [](char c) { return c == ',' || c == '\n' || c == '\r'; }, '_');
  return fw::utf8_lossy(std::move(name));
}

bool loopback(const Socket& s) {
  return s.v6 ? (std::all_of(s.remote.begin(), s.remote.begin() + 15, [](uint8_t b) { return b == 0; }) && s.remote[15] == 1)
              : s.remote[0] == 127;
}

void endpoint(std::string& out, bool v6, const std::array<uint8_t, 16>& a, uint16_t port) {
  char text[INET6_ADDRSTRLEN];
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, a.data(), text, sizeof text);
  out += text;
  out += v6 ? '.' : ':';
  out += std::to_string(port);
}

void append_numbers(std::string& out, uint64_t received, uint64_t sent) {
  out += ',';
  out += std::to_string(received);
  out += ',';
  out += std::to_string(sent);
  out += ",\n";
}

// One process line and its connection lines; `received` and `sent` start
// with the counts of its sockets that closed.
void append_process(std::string& out, const std::string& name, int32_t pid, const std::vector<const Socket*>& list,
                    uint64_t received, uint64_t sent) {
  for (const Socket* s : list) {
    received += s->received;
    sent += s->sent;
  }
  out += name;
  out += '.';
  out += std::to_string(pid);
  append_numbers(out, received, sent);
  for (const Socket* s : list) {
    out += s->v6 ? "tcp6 " : "tcp4 ";
    endpoint(out, s->v6, s->local, s->local_port);
    out += "<->";
    endpoint(out, s->v6, s->remote, s->remote_port);
    append_numbers(out, s->received, s->sent);
  }
}

}  // namespace

namespace {

// Looks for the wanted inodes among the sockets of one process, stopping once
// `left` were found; returns how many it found. `fd`: the last one's number.
size_t scan_fds(int32_t pid, std::unordered_map<uint32_t, int32_t>& wanted, size_t left, int* fd = nullptr) {
  char path[64], link[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
  Fd dir{::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return 0;
  DIR* fds = ::fdopendir(::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0));
  if (!fds) return 0;
  size_t found = 0;
  for (dirent* e; found < left && (e = ::readdir(fds));) {
    if (e->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(dir.fd, e->d_name, link, sizeof link);
    std::string_view l(link, n > 0 ? static_cast<size_t>(n) : 0);
    if (!l.starts_with("socket:[") || !l.ends_with("]")) continue;
    auto inode = whole_number<uint32_t>(l.substr(8, l.size() - 9));
    if (!inode) continue;
    auto it = wanted.find(*inode);
    if (it == wanted.end() || it->second != kUnknownOwner) continue;
    it->second = pid;
    ++found;
    if (fd) *fd = whole_number<int>(e->d_name).value_or(-1);
  }
  ::closedir(fds);
  return found;
}

}  // namespace

std::optional<int> find_socket_fd(int32_t pid, uint32_t inode) {
  std::unordered_map<uint32_t, int32_t> wanted{{inode, kUnknownOwner}};
  int fd = -1;
  if (scan_fds(pid, wanted, 1, &fd) == 0) return std::nullopt;
  return fd;
}

void find_socket_owners(std::unordered_map<uint32_t, int32_t>& wanted, const std::vector<int32_t>& likely) {
  size_t left = std::count_if(wanted.begin(), wanted.end(), [](const auto& e) { return e.second == kUnknownOwner; });
  // The likely processes first: listing /proc costs more than they do.
  for (size_t i = 0; i < likely.size() && left > 0; ++i) left -= scan_fds(likely[i], wanted, left);
  if (left > 0) {
    std::vector<int32_t> pids;
    if (DIR* proc = ::opendir("/proc")) {
      while (dirent* e = ::readdir(proc))
        if (auto pid = whole_number(e->d_name); pid && !std::binary_search(likely.begin(), likely.end(), *pid)) pids.push_back(*pid);
      ::closedir(proc);
    }
    for (size_t i = 0; i < pids.size() && left > 0; ++i) left -= scan_fds(pids[i], wanted, left);
  }
  for (auto& [inode, pid] : wanted)
    if (pid == kUnknownOwner) pid = 0;
}

std::optional<std::string> SocketCounters::interfaces() { return interfaces_ ? interfaces_() : dev_.read(); }

std::optional<std::string> SocketCounters::nettop() {
  // Read before the walk: whatever moves during it shows in the next reading.
  auto counters = interfaces();
  if (counters && counters == last_interfaces_) return last_;
  auto text = walk();
  last_interfaces_ = text ? std::move(counters) : std::nullopt;
  if (text) last_ = *text;
  return text;
}

bool SocketCounters::still() {
  auto counters = interfaces();
  return counters && counters == last_interfaces_;
}

std::optional<std::string> SocketCounters::walk() {
  auto sockets = tcp_sockets();
  if (!sockets) return std::nullopt;
  if (external_only_) std::erase_if(*sockets, loopback);
  // Owners carry over from the last reading; only new sockets are looked for.
  std::unordered_map<uint32_t, int32_t> pid_of;
  pid_of.reserve(sockets->size());
  bool unknown = false;
  for (const auto& s : *sockets) {
    auto known = owners_.find(s.inode);
    pid_of.emplace(s.inode, known == owners_.end() ? kUnknownOwner : known->second);
    unknown |= known == owners_.end();
  }
  if (unknown) {
    std::vector<int32_t> likely;
    for (const auto& [inode, pid] : owners_)
      if (pid > 0) likely.push_back(pid);
    std::sort(likely.begin(), likely.end());
    likely.erase(std::unique(likely.begin(), likely.end()), likely.end());
    find_socket_owners(pid_of, likely);
  }
  owners_ = std::move(pid_of);
  retire_closed(owners_);

  // Every process with an open socket, and every one that still has closed ones.
  std::map<int32_t, std::vector<const Socket*>> by_pid;
  for (const auto& s : *sockets)
    if (int32_t pid = owners_.at(s.inode); pid > 0) by_pid[pid].push_back(&s);
  for (const auto& [pid, p] : listed_)
    if (p.received > 0 || p.sent > 0) by_pid[pid];
  std::unordered_map<int32_t, Listed> listed;
  std::string out = ",bytes_in,bytes_out,\n";
  out.reserve(sockets->size() * 64);
  for (const auto& [pid, list] : by_pid) {
    std::string name = process_name(pid, *this);
    if (name.empty()) {  // the process is gone: look for these sockets again next time
      for (const Socket* s : list) owners_.erase(s->inode);
      continue;
    }
    Listed& p = listed[pid];
    if (auto was = listed_.find(pid); was != listed_.end() && same_process(pid, was->second, name))
      p = std::move(was->second);
    p.name = name;
    append_process(out, name, pid, list, p.received, p.sent);
  }
  listed_ = std::move(listed);
  seen_.clear();
  for (const auto& s : *sockets) {
    auto owner = owners_.find(s.inode);  // gone when its process ended during this reading
    if (owner != owners_.end() && listed_.contains(owner->second)) seen_.emplace(s.inode, Seen{owner->second, s.received, s.sent});
  }
  return out;
}

// The sockets of the last reading that are no longer open leave their last
// counts with their process.
void SocketCounters::retire_closed(const std::unordered_map<uint32_t, int32_t>& open) {
  for (const auto& [inode, seen] : seen_) {
    if (open.contains(inode)) continue;
    Listed& p = listed_[seen.pid];
    if (p.received == 0 && p.sent == 0) p.start = start_time(seen.pid).value_or(0);
    p.received += seen.received;
    p.sent += seen.sent;
  }
}

// Closed counts stay with a process while it runs the same program; a pid
// taken by a new process, or a process that started another program (which
// the sampler counts afresh), starts from its open sockets.
bool SocketCounters::same_process(int32_t pid, const Listed& p, const std::string& name) const {
  if (p.received == 0 && p.sent == 0) return true;
  return p.name == name && start_time(pid) == p.start;
}

std::optional<std::string> SocketCounters::path(int32_t pid) { return pid_path(pid); }

Seam<ProcessCounters>& process_counters_seam() {
  static SocketCounters system;
  static Seam<ProcessCounters> seam(&system);
  return seam;
}

}  // namespace platform
