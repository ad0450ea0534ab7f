// The Linux source of per-process counters, on a loopback connection of the
// test's own, read back through the sampler's parser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <link.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "usage/apps.h"
#include "framework/utf8.h"
#include "platform/proc.h"
#include "platform/sockets.h"
#include "spawn_kit.h"
#include "testkit.h"

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

uint16_t port_of(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                       : reinterpret_cast<sockaddr_in&>(a).sin_port);
}

void transfer(int from, int to, size_t n) {
  std::string out(n, 'x'), in(n, '\0');
  ASSERT_EQ(::send(from, out.data(), n, 0), static_cast<ssize_t>(n));
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(to, in.data() + got, n - got, 0);
    ASSERT_GT(r, 0);
    got += static_cast<size_t>(r);
  }
}

// A connected pair on 127.0.0.1 (or ::1) that has moved 3000 bytes one way
// and 500 back. The reply carries the acknowledgement of the 3000, so once it
// is read the client's counters are settled.
struct Pair {
  int family;
  Fd listener, client, server;
  explicit Pair(int family = AF_INET) : family(family) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (family == AF_INET6) {
      reinterpret_cast<sockaddr_in6&>(a).sin6_family = AF_INET6;
      reinterpret_cast<sockaddr_in6&>(a).sin6_addr = in6addr_loopback;
    } else {
      reinterpret_cast<sockaddr_in&>(a).sin_family = AF_INET;
      reinterpret_cast<sockaddr_in&>(a).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    listener.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(listener.fd, 4), 0);
    EXPECT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    client.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    server.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    transfer(client.fd, server.fd, 3000);
    transfer(server.fd, client.fd, 500);
  }
  std::string client_label() const {
    bool v6 = family == AF_INET6;
    std::string host = v6 ? "::1." : "127.0.0.1:";
    return (v6 ? "tcp6 " : "tcp4 ") + host + std::to_string(port_of(client.fd)) + "<->" + host +
           std::to_string(port_of(listener.fd));
  }
};

}  // namespace

TEST(LinuxSource, CountsOwnSocketsUnderTheExecutablesName) {
  Pair pair;
  platform::SocketCounters source(false);
  auto text = source.nettop();
  ASSERT_TRUE(text);
  auto sample = apps::parse(*text, nullptr, [&](int32_t pid) { return source.path(pid); });
  int32_t self = ::getpid();
  ASSERT_TRUE(sample.processes.contains(self)) << *text;
  EXPECT_EQ(sample.processes.at(self).name, apps::app_name(*platform::pid_path(self)));
  EXPECT_EQ(sample.processes.at(self).name, "sockets_test");
  auto conn = sample.connections.find({self, pair.client_label()});
  ASSERT_NE(conn, sample.connections.end()) << *text;
  EXPECT_EQ(conn->second.received, 500u);
  EXPECT_EQ(conn->second.sent, 3000u);
  EXPECT_EQ(net::text(conn->second.address), "127.0.0.1");
  EXPECT_GE(sample.processes.at(self).received, 3500u);
}

TEST(LinuxSource, OneReadingHoldsBothAddressFamilies) {
  Pair v4, v6(AF_INET6);
  platform::SocketCounters source(false);
  auto text = source.nettop();
  ASSERT_TRUE(text);
  auto sample = apps::parse(*text, nullptr, [&](int32_t pid) { return source.path(pid); });
  for (const Pair* pair : {&v4, &v6}) {
    auto conn = sample.connections.find({::getpid(), pair->client_label()});
    ASSERT_NE(conn, sample.connections.end()) << pair->client_label() << "\n" << *text;
    EXPECT_EQ(conn->second.received, 500u);
    EXPECT_EQ(conn->second.sent, 3000u);
  }
}

TEST(LinuxSource, ExternalReadingLeavesLoopbackOut) {
  Pair pair;
  auto text = platform::SocketCounters(true).nettop();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(",bytes_in,bytes_out,\n"));
  EXPECT_EQ(text->find(pair.client_label()), std::string::npos);
}

// Thread-local storage of fixed size is set up in every thread the process
// starts (Qt's and the pool's too), so the reader keeps its buffer elsewhere.
TEST(LinuxSource, ThreadsCarryNoLargeThreadLocalStorage) {
  ASSERT_TRUE(platform::SocketCounters(false).nettop());  // the reader is linked in and has run
  size_t tls = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && info->dlpi_name[0]) return 0;  // the program itself only
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_TLS) *static_cast<size_t*>(out) = info->dlpi_phdr[i].p_memsz;
        return 1;
      },
      &tls);
  EXPECT_LT(tls, size_t{4096});
}

TEST(LinuxSource, ExecutablePath) {
  auto self = platform::pid_path(::getpid());
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->ends_with("/sockets_test"));
  EXPECT_FALSE(platform::pid_path(-1));
  EXPECT_FALSE(platform::pid_path(0));
}

TEST(LinuxSource, LaterReadingsFindNewSocketsAndKeepOld) {
  platform::SocketCounters source(false);
  Pair first;
  auto one = source.nettop();
  ASSERT_TRUE(one);
  Pair second;
  auto two = source.nettop();
  ASSERT_TRUE(two);
  EXPECT_NE(one->find(first.client_label()), std::string::npos);
  EXPECT_EQ(one->find(second.client_label()), std::string::npos);
  EXPECT_NE(two->find(first.client_label()), std::string::npos);
  EXPECT_NE(two->find(second.client_label()), std::string::npos);
}

// The counts move only with the interfaces' counters: while those stand
// still a reading repeats the last one, and the first reading after they
// moved has everything since.
TEST(LinuxSource, ReadingsWhileNoInterfaceMovedRepeatTheLastOne) {
  std::optional<std::string> interfaces = "lo: 1 2";
  platform::SocketCounters source(false, [&] { return interfaces; });
  Pair pair;
  auto one = source.nettop();
  ASSERT_TRUE(one);
  transfer(pair.client.fd, pair.server.fd, 700);
  transfer(pair.server.fd, pair.client.fd, 100);
  EXPECT_EQ(source.nettop(), one);
  interfaces = "lo: 3 4";
  auto moved = source.nettop();
  ASSERT_TRUE(moved);
  auto sample = apps::parse(*moved, nullptr, [&](int32_t pid) { return source.path(pid); });
  auto conn = sample.connections.find({::getpid(), pair.client_label()});
  ASSERT_NE(conn, sample.connections.end()) << *moved;
  EXPECT_EQ(conn->second.sent, 3700u);
  EXPECT_EQ(conn->second.received, 600u);
  // Counters that cannot be read say nothing: every reading walks.
  interfaces.reset();
  for (std::string counts : {",601,3750,", ",602,3800,"}) {
    transfer(pair.client.fd, pair.server.fd, 50);
    transfer(pair.server.fd, pair.client.fd, 1);
    auto unread = source.nettop();
    ASSERT_TRUE(unread);
    EXPECT_NE(unread->find(counts), std::string::npos) << *unread;
  }
}

// Known without a reading: whether the interfaces read as they did before
// the last reading; never before a first reading, nor when they cannot be read.
TEST(LinuxSource, StillWhileTheInterfacesReadAsBeforeTheLastReading) {
  std::optional<std::string> interfaces = "lo: 1 2";
  platform::SocketCounters source(false, [&] { return interfaces; });
  EXPECT_FALSE(source.still());
  ASSERT_TRUE(source.nettop());
  EXPECT_TRUE(source.still());
  interfaces = "lo: 3 4";
  EXPECT_FALSE(source.still());
  ASSERT_TRUE(source.nettop());
  EXPECT_TRUE(source.still());
  interfaces.reset();
  EXPECT_FALSE(source.still());
  ASSERT_TRUE(source.nettop());
  EXPECT_FALSE(source.still());
}

namespace {

// A process's counts only grow: the last-seen counts of its sockets that
// closed stay in its line for as long as the process lives.
struct Kept : ::testing::Test {
  platform::SocketCounters source{false};
  int32_t self = ::getpid();

  apps::Sample sample() {
    auto text = source.nettop();
    EXPECT_TRUE(text);
    return apps::parse(text.value_or(""), nullptr, [&](int32_t pid) { return source.path(pid); });
  }
  // This process's bytes received from one sample to the next. (By pid, not
  // by app name: other copies of this test may run at the same time.)
  static uint64_t received(const apps::Sample& now, const apps::Sample& before, int32_t pid) {
    return now.processes.at(pid).received - before.processes.at(pid).received;
  }
};

}  // namespace

TEST_F(Kept, ASocketThatClosedBetweenTwoReadingsKeepsItsBytes) {
  auto first = std::make_unique<Pair>();  // 3000 received by its server, 500 by its client
  auto one = sample();
  ASSERT_TRUE(one.processes.contains(self));
  first.reset();
  Pair second;
  auto two = sample();
  ASSERT_TRUE(two.processes.contains(self));
  EXPECT_GE(two.processes.at(self).received, one.processes.at(self).received);
  EXPECT_EQ(received(two, one, self), 3500u);  // the new connection's, nothing lost
}

TEST_F(Kept, AProcessWhoseSocketsAllClosedKeepsItsLine) {
  auto first = std::make_unique<Pair>();
  auto one = sample();
  ASSERT_TRUE(one.processes.contains(self));
  first.reset();
  auto two = sample();
  ASSERT_TRUE(two.processes.contains(self));
  EXPECT_EQ(received(two, one, self), 0u);
  Pair second;
  auto three = sample();
  ASSERT_TRUE(three.processes.contains(self));
  EXPECT_EQ(received(three, two, self), 3500u);
}

// A program whose file name is not UTF-8, holding a socket handed to it; its
// line is gone, closed counts and all, once the program ends.
TEST_F(Kept, AnOddlyNamedProgramIsNamedInUtf8AndForgottenWhenItEnds) {
  testkit::TempHome dir;
  std::string program = dir.path() + "/sl\xff" "ep";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  Pair pair;
  pid_t child = test_kit::spawn({program, "60"}, pair.client.fd);
  ASSERT_GT(child, 0);
  ::close(std::exchange(pair.client.fd, -1));  // only the child holds the client now
  auto text = source.nettop();
  ASSERT_TRUE(text);
  EXPECT_TRUE(fw::valid_utf8(*text));
  std::string line = "sl\uFFFDep." + std::to_string(child) + ",500,";
  EXPECT_NE(text->find(line), std::string::npos) << *text;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  text = source.nettop();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("." + std::to_string(child) + ","), std::string::npos) << *text;
}
