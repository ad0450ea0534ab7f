// Network namespaces for the filter's system tests and benchmarks: "A"
// (198.18.0.1, 2001:db8:18::1) holds the filter and the apps, "B" the test
// hosts 198.18.0.2, 198.18.0.3, 2001:db8:18::2 and 2001:db8:18::3 (a TCP sink,
// a UDP echo and a UDP-Lite echo on port 8080, and a DNS resolver on port 53 that answers every name with
// 198.18.0.3, and forges its answer to a question for "spoof-id.*" with
// another transaction id and to one for "spoof-q.*" with the question
// "blocked.*"; to one for "cname.*" it answers with an alias of
// blocked.test, at 198.18.0.3). B accepts IPv6 segment routing headers and
// IPv4 source routes.
// Both are removed with the object; nothing leaves them.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tcp_sink.h"

namespace netns_test {

inline bool run(std::vector<std::string> argv, std::string* out = nullptr) {
  auto r = platform::runner().run(std::move(argv));
  if (out && r) *out = r->out;
  return r && r->success();
}

// Runs `fn` with the calling thread in the namespace `name`; sockets made
// there stay there.
template <class F>
bool in_namespace(const std::string& name, F&& fn) {
  int self = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int other = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = self >= 0 && other >= 0 && ::setns(other, CLONE_NEWNET) == 0;
  if (ok) {
    fn();
    ok = ::setns(self, CLONE_NEWNET) == 0;
  }
  if (self >= 0) ::close(self);
  if (other >= 0) ::close(other);
  return ok;
}

class Namespaces {
 public:
  explicit Namespaces(const std::string& prefix) : a(prefix + "a"), b(prefix + "b") {
    run({"/usr/sbin/ip", "netns", "del", a});
    run({"/usr/sbin/ip", "netns", "del", b});
    std::string va = prefix + "0", vb = prefix + "1";
    ok_ = run({"/usr/sbin/ip", "netns", "add", a}) && run({"/usr/sbin/ip", "netns", "add", b}) &&
          run({"/usr/sbin/ip", "link", "add", va, "netns", a, "type", "veth", "peer", "name", vb, "netns", b}) &&
          run({"/usr/sbin/ip", "-n", a, "addr", "add", "198.18.0.1/24", "dev", va}) &&
          run({"/usr/sbin/ip", "-n", b, "addr", "add", "198.18.0.2/24", "dev", vb}) &&
          run({"/usr/sbin/ip", "-n", b, "addr", "add", "198.18.0.3/24", "dev", vb}) &&
          run({"/usr/sbin/ip", "-n", a, "addr", "add", "2001:db8:18::1/64", "dev", va, "nodad"}) &&
          run({"/usr/sbin/ip", "-n", b, "addr", "add", "2001:db8:18::2/64", "dev", vb, "nodad"}) &&
          // Deprecated: a datagram B sends from no address of its choosing comes from ::2.
          run({"/usr/sbin/ip", "-n", b, "addr", "add", "2001:db8:18::3/64", "dev", vb, "nodad", "preferred_lft", "0"}) &&
          run({"/usr/sbin/ip", "-n", a, "link", "set", va, "up"}) && run({"/usr/sbin/ip", "-n", b, "link", "set", vb, "up"}) &&
          run({"/usr/sbin/ip", "-n", a, "link", "set", "lo", "up"}) && run({"/usr/sbin/ip", "-n", b, "link", "set", "lo", "up"});
    std::vector<int> streams;
    ok_ = ok_ && in_namespace(b, [this, vb, &streams] {
            for (unsigned i = 0; i < testkit::TcpSink::threads(); ++i) streams.push_back(bound(SOCK_STREAM, 8080));
            echo_ = bound(SOCK_DGRAM, 8080);
            lite_echo_ = bound(SOCK_DGRAM, 8080, IPPROTO_UDPLITE);
            resolver_ = bound(SOCK_DGRAM, 53);
            for (const std::string& dev : {std::string("all"), vb}) {
              std::ofstream("/proc/sys/net/ipv6/conf/" + dev + "/seg6_enabled") << "1\n";
              std::ofstream("/proc/sys/net/ipv4/conf/" + dev + "/accept_source_route") << "1\n";
            }
            // Room for the connections of a burst while the sink's threads wait for a core.
            std::ofstream("/proc/sys/net/core/somaxconn") << "65535\n";
          });
    sink_ = std::make_unique<testkit::TcpSink>(std::move(streams));
    ok_ = ok_ && sink_ && sink_->ok() && echo_ >= 0 && lite_echo_ >= 0 && resolver_ >= 0;
    if (!ok_) return;
    threads_.emplace_back([this] { serve_echo(echo_); });
    threads_.emplace_back([this] { serve_echo(lite_echo_); });
    threads_.emplace_back([this] { serve_dns(); });
  }
  ~Namespaces() {
    sink_.reset();
    for (int fd : {echo_, lite_echo_, resolver_})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    for (int fd : {echo_, lite_echo_, resolver_})
      if (fd >= 0) ::close(fd);
    run({"/usr/sbin/ip", "netns", "del", a});
    run({"/usr/sbin/ip", "netns", "del", b});
  }
  bool ok() const { return ok_; }
  // Runs a program inside A.
  std::vector<std::string> in_a(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", a});
    return argv;
  }
  // Runs a program in A's network namespace alone: `ip netns exec` also
  // gives it a mount namespace of its own, in which the filter would take
  // this process, its app, for a stranger.
  std::vector<std::string> in_a_network(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"/usr/bin/nsenter", "--net=/run/netns/" + a});
    return argv;
  }

  const std::string a, b;

 private:
  // Both families on one socket; the port may be shared (the sink's threads).
  static int bound(int type, uint16_t port, int protocol = 0) {
    int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, protocol);
    int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    // A datagram's answer goes out from the address it came to (B has several).
    if (type == SOCK_DGRAM) ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
    return fd;
  }
  // A datagram on a socket of `bound`, with its sender and the address it came to.
  struct Datagram {
    ssize_t size = -1;
    sockaddr_in6 from{};
    in6_pktinfo to{};
  };
  static Datagram receive(int fd, void* buf, size_t size) {
    Datagram d;
    iovec iov{buf, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))];
    msghdr m{};
    m.msg_name = &d.from;
    m.msg_namelen = sizeof d.from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    d.size = ::recvmsg(fd, &m, 0);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); d.size >= 0 && c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) std::memcpy(&d.to, CMSG_DATA(c), sizeof d.to);
    return d;
  }
  static void reply(int fd, const Datagram& d, const void* buf, size_t size) {
    iovec iov{const_cast<void*>(buf), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_in6*>(&d.from);
    m.msg_namelen = sizeof d.from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof d.to);
    std::memcpy(CMSG_DATA(c), &d.to, sizeof d.to);
    ::sendmsg(fd, &m, 0);
  }
  // Sends every datagram back.
  void serve_echo(int fd) {
    char buf[2048];
    while (true) {
      Datagram d = receive(fd, buf, sizeof buf);
      if (d.size <= 0) return;
      reply(fd, d, buf, static_cast<size_t>(d.size));
    }
  }
  // Answers every question with one A record, 198.18.0.3.
  void serve_dns() {
    unsigned char q[512];
    while (true) {
      Datagram d = receive(resolver_, q, sizeof q);
      ssize_t n = d.size;
      if (n <= 0) return;
      if (n < 12) continue;
      std::string a(reinterpret_cast<char*>(q), static_cast<size_t>(n));
      // Forged answers, for the tests of what may teach a name: another
      // transaction id, or another question (with the same length).
      if (a.find("\x08spoof-id") == 12) a[1] = static_cast<char>(a[1] ^ 1);
      if (a.find("\x07spoof-q") == 12) a.replace(13, 7, "blocked");
      a[2] = '\x81';
      a[3] = '\x80';
      a[7] = 1;  // one answer
      std::string owner = "\xc0\x0c";  // the question
      if (a.find("\x05" "cname") == 12) {
        const std::string target("\x07" "blocked" "\x04" "test" "\x00", 14);
        size_t at = a.size() + 12;  // where the alias record's target starts
        a[7] = 2;
        a += std::string("\xc0\x0c\x00\x05\x00\x01\x00\x00\x00\x3c\x00", 11) + static_cast<char>(target.size()) + target;
        owner = {static_cast<char>(0xc0 | at >> 8), static_cast<char>(at & 255)};
      }
      a += owner + std::string("\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc6\x12\x00\x03", 14);
      reply(resolver_, d, a.data(), a.size());
    }
  }

  bool ok_ = false;
  std::unique_ptr<testkit::TcpSink> sink_;
  int echo_ = -1, lite_echo_ = -1, resolver_ = -1;
  std::vector<std::thread> threads_;
};

}  // namespace netns_test
