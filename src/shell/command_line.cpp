/*
 * Turns the program's arguments into one Command, and prints what Help, Version and Bad ask for.
 * Help and Version write to standard output and exit 0. A bad argument writes the usage to
 * standard error and exits 2.
 */
#include "shell/command_line.h"

#include <cstdio>
#include <cstring>

#include "build_settings.h"

namespace shell {

Command command_line(int argc, const char* const* argv) {
  // No argument runs the app; two or more are always Bad, so "--help --version" prints the usage
  // on standard error.
  if (argc <= 1) return Command::Run;
  if (argc > 2) return Command::Bad;
  const char* arg = argv[1];
  // The autostart entry starts the app with it; it asks for nothing else.
  if (std::strcmp(arg, "--at-login") == 0) return Command::Run;
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return Command::Help;
  if (std::strcmp(arg, "--version") == 0) return Command::Version;
  return Command::Bad;
}

const char* usage() {
  return "Usage: purlow [--help | --version]\n"
         "Shows where this computer's network data goes and which apps may connect.\n"
         "It runs in the system tray; starting it again brings its window to the front.\n"
         "\n"
         "  -h, --help     print this text and exit\n"
         "      --version  print the version and exit\n";
}

int answer(Command command) {
  switch (command) {
    case Command::Help:
      std::fputs(usage(), stdout);
      return 0;
    case Command::Version:
      std::printf("purlow %s\n", build::VERSION);
      return 0;
    case Command::Bad:
      std::fputs(usage(), stderr);
      return 2;
    case Command::Run:
      break;
  }
  return 0;
}

}  // namespace shell
