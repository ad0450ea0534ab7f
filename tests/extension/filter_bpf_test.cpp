// The connect recorder in a network namespace of its own (root): each new
// connection's process token is found by the connection's addresses and
// ports, for TCP and UDP over both families, the same token /proc gives; a
// closed socket's entry goes with it, connections of other namespaces are not
// recorded, a process in a pid namespace below the filter's is named by the
// id the filter sees, and several socket-owner readers share one recorder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "extension/connect_recorder.h"
#include "extension/identity.h"
#include "extension/owners.h"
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

struct Row {
  int type;
  const char* remote;
};
const std::vector<Row> kEachKind{{SOCK_STREAM, "198.18.0.2"},
                                 {SOCK_STREAM, "2001:db8:18::2"},
                                 {SOCK_DGRAM, "198.18.0.2"},
                                 {SOCK_DGRAM, "2001:db8:18::2"}};

TEST_F(Recorder, NamesTheProcessOfEachNewConnectionByItsTokenUntilItCloses) {
  auto me = process_token(::getpid());
  ASSERT_TRUE(me);
  for (auto [type, remote] : kEachKind) {
    Ends e;
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [&] { e = open_to(type, remote); }));
    EXPECT_EQ(recorder->token(e.tuple), me) << remote << " type " << type;
    Tuple other = e.tuple;
    other.remote_port = 8081;
    EXPECT_EQ(recorder->token(other), std::nullopt) << remote;
    ::close(e.fd);
    EXPECT_EQ(recorder->token(e.tuple), std::nullopt) << "closed: " << remote << " type " << type;
  }
}

// The child of a clone into a pid namespace of its own (pid 1 there) connects
// from namespace A and reports the connection; it lives until killed.
TEST_F(Recorder, NamesAProcessOfAPidNamespaceBelowByTheIdTheFilterSees) {
  for (auto [type, remote] : kEachKind) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t child = -1;
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [&] {
      child = static_cast<pid_t>(::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
      if (child != 0) return;
      Ends e = open_to(type, remote);
      bool first = ::getpid() == 1;
      (void)!::write(report[1], &first, sizeof first);
      (void)!::write(report[1], &e.tuple, sizeof e.tuple);
      ::pause();
      ::_exit(0);
    }));
    ASSERT_GT(child, 0);
    ::close(report[1]);
    bool first = false;
    Tuple t;
    bool reported = ::read(report[0], &first, sizeof first) == sizeof first && ::read(report[0], &t, sizeof t) == sizeof t;
    auto token = process_token(child);
    EXPECT_TRUE(reported && first) << "the child is the first process of its pid namespace";
    ASSERT_TRUE(token);
    EXPECT_EQ(recorder->token(t), token) << remote << " type " << type;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
  }
}

// Each reader thread has socket owners of its own over the one recorder.
TEST_F(Recorder, ReadersOnSeveralThreadsShareOneRecorder) {
  std::shared_ptr<const ConnectRecorder> shared = std::move(recorder);
  auto me = process_token(::getpid());
  ASSERT_TRUE(me);
  constexpr int kReaders = 4, kRounds = 50;
  std::vector<std::vector<std::optional<std::string>>> found(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      SocketOwners owners;
      owners.use(shared);
      netns_test::in_namespace(ns.a, [&] {
        for (int i = 0; i < kRounds; ++i) {
          auto [type, remote] = kEachKind[static_cast<size_t>(i) % kEachKind.size()];
          Ends e = open_to(type, remote);
          found[r].push_back(owners.token(e.tuple));
          ::close(e.fd);
        }
      });
    });
  for (auto& t : readers) t.join();
  for (int r = 0; r < kReaders; ++r) {
    ASSERT_EQ(found[r].size(), size_t{kRounds}) << "reader " << r;
    for (size_t i = 0; i < found[r].size(); ++i) EXPECT_EQ(found[r][i], me) << "reader " << r << " round " << i;
  }
}

TEST_F(Recorder, ConnectionsOfOtherNamespacesAreNotRecorded) {
  Ends e;
  ASSERT_TRUE(netns_test::in_namespace(ns.b, [&] { e = open_to(SOCK_DGRAM, "198.18.0.1"); }));
  e.tuple.local = {198, 18, 0, 2};
  EXPECT_EQ(recorder->token(e.tuple), std::nullopt);
  ::close(e.fd);
}
