// purlow-update: the update's signature check and unpacking (see update_tool.h).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/update_tool.h"

namespace {

// Prints both accepted forms and returns status 2.
int usage() {
  std::fputs("Usage: purlow-update verify SIGNATURE KEY < DATA\n"
             "       purlow-update unpack FOLDER < ARCHIVE\n",
             stderr);
  return 2;
}

// `args` is argv + 2, and `main` has already checked the counts. Any command other than "verify"
// reaches here only as "unpack".
fw::Result<void> act(std::string_view command, char** args, const std::string& input) {
  if (command == "verify") return update::verify(input, args[0], args[1]);
  return update::unpack(input, args[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  // Counts include the program and command: verify needs 4, unpack needs 3.
  if (!(command == "verify" && argc == 4) && !(command == "unpack" && argc == 3)) return usage();
  // Reads all of standard input before acting.
  std::string input(std::istreambuf_iterator<char>(std::cin), {});
  // A refusal prints its reason on one line and exits with status 1.
  if (auto done = act(command, argv + 2, input); !done) {
    std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
