// One new TCP connection to the bench's sink (198.18.0.2:8080) and out: the
// connecting program of the new-process benchmark. Prints its connect() time
// in microseconds ("-1" when it failed); closes with a reset.
//   filter_connect_once tcp|udp N FIRST
// instead starts N connections to as many new addresses, FIRST (an IPv4
// address) and those after it, port 9: a SYN each (the socket closed at once,
// without waiting for the answer) or one datagram each from a new socket;
// prints "done".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int spray(bool tcp, long n, const char* first) {
  in_addr at{};
  if (inet_pton(AF_INET, first, &at) != 1) return 2;
  for (long i = 0; i < n; ++i) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9);
    sa.sin_addr.s_addr = htonl(ntohl(at.s_addr) + static_cast<uint32_t>(i));
    int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM | SOCK_NONBLOCK : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (tcp)
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    else
      (void)::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::close(fd);
  }
  std::printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return spray(std::string(argv[1]) == "tcp", std::atol(argv[2]), argv[3]);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(8080);
  inet_pton(AF_INET, "198.18.0.2", &sa.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto start = std::chrono::steady_clock::now();
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
  std::printf("%.1f\n", ok ? us : -1.0);
  return ok ? 0 : 1;
}
