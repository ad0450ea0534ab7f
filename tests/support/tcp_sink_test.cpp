// The TCP sink the namespace tests and benchmarks send to, on loopback.
#include "tcp_sink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class Sink : public ::testing::Test {
 protected:
  // Listeners on one loopback port, as many as the sink takes.
  void SetUp() override {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> listeners;
    for (unsigned i = 0; i < testkit::TcpSink::threads(); ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      socklen_t len = sizeof address;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);  // the port the first was given
      listeners.push_back(fd);
    }
    sink = std::make_unique<testkit::TcpSink>(std::move(listeners));
    ASSERT_TRUE(sink->ok());
  }

  // A connection to the sink; a read on it gives up after 10 s rather than
  // hang the test.
  int connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // Sends `bytes`, finishes, and tells whether the sink then closed in
  // order: a sink that closed with bytes unread would have reset it.
  bool read_to_end_and_closed(size_t bytes) const {
    int fd = connect();
    std::string chunk(std::min<size_t>(bytes, 65536), 'x');
    for (size_t left = bytes; left > 0;) {
      ssize_t n = ::send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
      if (n <= 0) break;
      left -= static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char c;
    bool closed = ::recv(fd, &c, 1, 0) == 0;
    ::close(fd);
    return closed;
  }

  sockaddr_in address{};
  std::unique_ptr<testkit::TcpSink> sink;
};

TEST_F(Sink, ReadsEveryConnectionToItsEndThenClosesIt) {
  for (size_t bytes : {size_t{0}, size_t{1}, size_t{65536}, size_t{8} << 20})
    EXPECT_TRUE(read_to_end_and_closed(bytes)) << bytes << " bytes";
}

TEST_F(Sink, AnIdleConnectionHoldsUpNoOther) {
  int idle = connect();
  EXPECT_TRUE(read_to_end_and_closed(1000));
  ::close(idle);
}

TEST_F(Sink, ServesManyClientsAtOnce) {
  std::vector<std::thread> clients;
  std::vector<int> closed(8, 0);
  for (size_t i = 0; i < closed.size(); ++i)
    clients.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) closed[i] += read_to_end_and_closed(100) ? 1 : 0;
    });
  for (auto& t : clients) t.join();
  for (int n : closed) EXPECT_EQ(n, 200);
}

// Whether the sink had accepted it yet or not, the peer hears of the end
// (a close or a reset) rather than wait.
TEST_F(Sink, EndsTheConnectionsStillOpenWhenItGoes) {
  int open = connect();
  sink.reset();
  char c;
  ssize_t n = ::recv(open, &c, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
  ::close(open);
}

}  // namespace
