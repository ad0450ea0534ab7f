// Network namespaces for the filter's system tests and benchmarks: "A"
// (198.18.0.1, 2001:db8:18::1) holds the filter and the apps, "B" the test
// hosts 198.18.0.2, 198.18.0.3, 2001:db8:18::2 and 2001:db8:18::3 (a TCP sink,
// a UDP echo and a UDP-Lite echo on port 8080, and a DNS resolver on port 53 that answers every name with
// 198.18.0.3, and forges its answer to a question for "spoof-id.*" with
// another transaction id and to one for "spoof-q.*" with the question
// "blocked.*"). B accepts IPv6 segment routing headers and IPv4 source routes.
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
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
    return fd;
  }
  // Sends every datagram back.
  void serve_echo(int fd) {
    char buf[2048];
    while (true) {
      sockaddr_in6 from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) return;
      ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  // Answers every question with one A record, 198.18.0.3.
  void serve_dns() {
    unsigned char q[512];
    while (true) {
      sockaddr_in6 from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(resolver_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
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
      a += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc6\x12\x00\x03", 16);
      ::sendto(resolver_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  bool ok_ = false;
  std::unique_ptr<testkit::TcpSink> sink_;
  int echo_ = -1, lite_echo_ = -1, resolver_ = -1;
  std::vector<std::thread> threads_;
};

}  // namespace netns_test
