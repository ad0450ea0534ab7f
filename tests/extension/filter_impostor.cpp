// A program that is not the app: connects to the filter's socket at argv[1]
// (owned by the user argv[2] names, else by this process's), tries to push a
// table, and exits 0 when the filter closes the connection without greeting
// or answering. Given a file as argv[3], it maps that file as code once
// greeted, as a plug-in loaded after start would be.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "bridge/client.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return 2;
  uid_t owner = argc >= 3 ? static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10)) : geteuid();
  auto c = bridge::LinkClient::connect(argv[1], owner);
  if (!c) return 0;
  if (argc == 4) {
    int fd = open(argv[3], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 3;
  }
  (void)(*c)->send(frame::Kind::set_rules, R"({"apps":{"sleep":{"any":false}}})");
  (void)(*c)->send(frame::Kind::hello, "");
  return (*c)->receive() ? 1 : 0;
}
