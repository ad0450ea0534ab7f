// The connect recorder in a network namespace of its own (root): each new
// connection's process is found by the connection's addresses and ports, for
// TCP and UDP over both families; a closed socket's entry goes with it, and
// connections of other namespaces are not recorded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "extension/connect_recorder.h"
#include "netns_kit.h"

using namespace PurlowFilter;

namespace {

struct Ends {
  int fd = -1;
  Tuple tuple;
};

void copy_address(const sockaddr_storage& sa, std::array<uint8_t, 16>& out, uint16_t& port) {
  if (sa.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    std::memcpy(out.data(), &in->sin_addr, 4);
    port = ntohs(in->sin_port);
  } else {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&sa);
    std::memcpy(out.data(), &in->sin6_addr, 16);
    port = ntohs(in->sin6_port);
  }
}

std::array<uint8_t, 16> address_bytes(const char* v6) {
  std::array<uint8_t, 16> a{};
  ::inet_pton(AF_INET6, v6, a.data());
  return a;
}

sockaddr_storage address(const char* text, uint16_t port) {
  sockaddr_storage sa{};
  if (std::strchr(text, ':')) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&sa);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &in->sin6_addr);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&sa);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    ::inet_pton(AF_INET, text, &in->sin_addr);
  }
  return sa;
}

// A TCP connection, or a UDP datagram sent to the address; the tuple as the
// filter reads it from the first packet.
Ends open_to(int type, const char* remote) {
  sockaddr_storage to = address(remote, 8080);
  Ends e;
  e.fd = ::socket(to.ss_family, type | SOCK_CLOEXEC, 0);
  socklen_t len = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (type == SOCK_STREAM)
    EXPECT_EQ(::connect(e.fd, reinterpret_cast<sockaddr*>(&to), len), 0) << remote;
  else
    EXPECT_EQ(::sendto(e.fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), len), 1) << remote;
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ::getsockname(e.fd, reinterpret_cast<sockaddr*>(&local), &local_len);
  e.tuple.family = static_cast<uint8_t>(to.ss_family);
  e.tuple.protocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
  copy_address(local, e.tuple.local, e.tuple.local_port);
  copy_address(to, e.tuple.remote, e.tuple.remote_port);
  if (type == SOCK_DGRAM)  // the kernel picks the source address while sending
    e.tuple.local = e.tuple.family == AF_INET ? std::array<uint8_t, 16>{198, 18, 0, 1}
                                              : address_bytes("2001:db8:18::1");
  return e;
}

}  // namespace

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [this] {
      auto started = ConnectRecorder::start();
      ASSERT_TRUE(started) << started.error().message;
      recorder = std::move(*started);
    }));
  }

  netns_test::Namespaces ns{"pbpf" + std::to_string(getpid() % 100000)};
  std::unique_ptr<ConnectRecorder> recorder;
};

TEST_F(Recorder, FindsTheProcessOfEachNewConnectionUntilItCloses) {
  struct Row {
    int type;
    const char* remote;
  };
  for (auto [type, remote] : std::vector<Row>{{SOCK_STREAM, "198.18.0.2"},
                                              {SOCK_STREAM, "2001:db8:18::2"},
                                              {SOCK_DGRAM, "198.18.0.2"},
                                              {SOCK_DGRAM, "2001:db8:18::2"}}) {
    Ends e;
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [&] { e = open_to(type, remote); }));
    EXPECT_EQ(recorder->pid(e.tuple), ::getpid()) << remote << " type " << type;
    Tuple other = e.tuple;
    other.remote_port = 8081;
    EXPECT_EQ(recorder->pid(other), std::nullopt) << remote;
    ::close(e.fd);
    EXPECT_EQ(recorder->pid(e.tuple), std::nullopt) << "closed: " << remote << " type " << type;
  }
}

TEST_F(Recorder, ConnectionsOfOtherNamespacesAreNotRecorded) {
  Ends e;
  ASSERT_TRUE(netns_test::in_namespace(ns.b, [&] { e = open_to(SOCK_DGRAM, "198.18.0.1"); }));
  e.tuple.local = {198, 18, 0, 2};
  EXPECT_EQ(recorder->pid(e.tuple), std::nullopt);
  ::close(e.fd);
}
