// The byte counter in a network namespace of its own (root): every byte of
// transport payload of each process, TCP and UDP over both families, sockets
// that closed included; per host as per process; a process that ended is
// read once with its last counts and its user; other namespaces are not
// counted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "extension/byte_counter.h"
#include "netns_kit.h"

using namespace PurlowFilter;

namespace {

using Counts = std::pair<uint64_t, uint64_t>;

sockaddr_storage address(const char* text, socklen_t& len) {
  sockaddr_storage sa{};
  if (std::strchr(text, ':')) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&sa);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(8080);
    ::inet_pton(AF_INET6, text, &in->sin6_addr);
    len = sizeof *in;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&sa);
    in->sin_family = AF_INET;
    in->sin_port = htons(8080);
    ::inet_pton(AF_INET, text, &in->sin_addr);
    len = sizeof *in;
  }
  return sa;
}

// Sends `bytes` on a new TCP connection and waits until the sink has read
// them all and closed. Returns the bytes TCP sent again: they crossed the
// network once more, so they count (a busy machine can make it resend).
uint64_t send_tcp(const char* remote, size_t bytes) {
  socklen_t len = 0;
  sockaddr_storage to = address(remote, len);
  int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), len), 0) << remote;
  std::string chunk(65536, 'x');
  for (size_t left = bytes; left > 0;) {
    ssize_t n = ::send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "sending to " << remote << " failed";
      break;
    }
    left -= static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
  tcp_info info{};
  socklen_t info_len = sizeof info;
  EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_len), 0);
  ::close(fd);
  return info.tcpi_bytes_retrans;
}

// Sends `count` datagrams of `size` bytes to the echo, each after the last came back.
void echo_udp(const char* remote, size_t count, size_t size) {
  socklen_t len = 0;
  sockaddr_storage to = address(remote, len);
  int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string out(size, 'u'), in(size, 0);
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(::sendto(fd, out.data(), size, 0, reinterpret_cast<sockaddr*>(&to), len), static_cast<ssize_t>(size));
    ASSERT_EQ(::recv(fd, in.data(), size, 0), static_cast<ssize_t>(size));
  }
  ::close(fd);
}

const ProcessReading* find(const std::vector<ProcessReading>& t, int32_t pid) {
  for (const auto& p : t)
    if (p.id.pid == pid) return &p;
  return nullptr;
}

}  // namespace

class Bytes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [this] {
      auto started = ByteCounter::start();
      ASSERT_TRUE(started) << started.error().message;
      counter = std::move(*started);
    }));
  }
  template <class F>
  void in_a(F f) {
    ASSERT_TRUE(netns_test::in_namespace(ns.a, f));
  }
  // This process's counts now, and its per-host counts summed.
  std::pair<Counts, Counts> mine() {
    auto t = counter->read();
    EXPECT_TRUE(t);
    const ProcessReading* found = t ? find(*t, ::getpid()) : nullptr;
    if (!found) return {};
    const counters::Process* p = &found->row;
    Counts hosts{0, 0};
    for (const auto& h : p->hosts) {
      hosts.first += h.received;
      hosts.second += h.sent;
    }
    return {{p->received, p->sent}, hosts};
  }

  netns_test::Namespaces ns{"pby" + std::to_string(getpid() % 100000)};  // apart from parallel runs
  std::unique_ptr<ByteCounter> counter;
};

TEST_F(Bytes, EveryPayloadByteOfClosedTcpConnectionsAndUdpBothFamilies) {
  struct Row {
    const char* remote;
    bool udp;
  };
  uint64_t sent = 0, received = 0;
  for (auto [remote, udp] : std::vector<Row>{{"198.18.0.2", false}, {"2001:db8:18::2", false},
                                             {"198.18.0.2", true}, {"2001:db8:18::2", true}}) {
    if (udp) {
      in_a([&] { echo_udp(remote, 200, 1000); });
      sent += 200 * 1000;
      received += 200 * 1000;
    } else {
      for (int i = 0; i < 20; ++i) in_a([&] { sent += send_tcp(remote, 100'000); });
      sent += 20 * 100'000;
    }
    auto [total, hosts] = mine();
    EXPECT_EQ(total, Counts(received, sent)) << remote << (udp ? " udp" : " tcp");
    EXPECT_EQ(hosts, total) << remote;
  }
}

// Read once with its last counts and its user, an ended process leaves the
// counters: they never fill with processes that ended.
TEST_F(Bytes, AnEndedProcessIsReadOnceWithItsLastCountsAndUserAndLeavesTheCounters) {
  constexpr uid_t kUser = 65534;
  pid_t child = -1;
  in_a([&] {
    child = ::fork();
    if (child == 0) {
      if (::setresuid(kUser, kUser, kUser) != 0) ::_exit(1);
      echo_udp("198.18.0.2", 10, 500);
      ::_exit(0);
    }
  });
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  auto t = counter->read();
  ASSERT_TRUE(t);
  const ProcessReading* p = find(*t, child);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->ended);
  EXPECT_EQ(p->uid, kUser);
  EXPECT_EQ(p->row.sent, 5000u);
  EXPECT_EQ(p->row.received, 5000u);
  EXPECT_EQ(p->row.hosts, (std::vector<counters::Host>{{true, "198.18.0.2", 5000, 5000}}));
  t = counter->read();
  ASSERT_TRUE(t);
  EXPECT_FALSE(find(*t, child));
}

TEST_F(Bytes, TrafficOfOtherNamespacesIsNotCounted) {
  ASSERT_TRUE(netns_test::in_namespace(ns.b, [&] { echo_udp("198.18.0.3", 10, 500); }));
  EXPECT_EQ(mine().first, Counts(0, 0));
}
