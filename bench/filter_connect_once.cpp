// One new TCP connection to the bench's sink (198.18.0.2:8080) and out: the
// connecting program of the new-process benchmark. Prints its connect() time
// in microseconds ("-1" when it failed); closes with a reset.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main() {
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
