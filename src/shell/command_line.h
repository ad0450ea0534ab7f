// What the program's arguments ask for: the app takes no arguments but the
// usual --help and --version, and --at-login, which its autostart entry
// passes and which changes nothing.
#pragma once

namespace shell {

enum class Command { Run, Help, Version, Bad };

Command command_line(int argc, const char* const* argv);

// The text --help prints, and prints on standard error after a bad argument.
const char* usage();

// Prints what a command other than Run asks for; returns the exit status.
int answer(Command command);

}  // namespace shell
