// A program that is not the app: connects to the filter's socket at argv[1],
// tries to push a table, and exits 0 when the filter closes the connection
// without greeting or answering.
#include <unistd.h>

#include "bridge/client.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto c = bridge::LinkClient::connect(argv[1], geteuid());
  if (!c) return 0;
  (void)(*c)->send(frame::Kind::set_rules, R"({"apps":{"sleep":{"any":false}}})");
  (void)(*c)->send(frame::Kind::hello, "");
  return (*c)->receive() ? 1 : 0;
}
