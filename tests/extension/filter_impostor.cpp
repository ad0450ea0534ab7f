// A program that is not the app: connects to the filter's socket at argv[1]
// (owned by the user argv[2] names, else by this process's), tries to push a
// table, and exits 0 when the filter closes the connection without greeting
// or answering.
#include <unistd.h>

#include <cstdlib>

#include "bridge/client.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  uid_t owner = argc == 3 ? static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10)) : geteuid();
  auto c = bridge::LinkClient::connect(argv[1], owner);
  if (!c) return 0;
  (void)(*c)->send(frame::Kind::set_rules, R"({"apps":{"sleep":{"any":false}}})");
  (void)(*c)->send(frame::Kind::hello, "");
  return (*c)->receive() ? 1 : 0;
}
