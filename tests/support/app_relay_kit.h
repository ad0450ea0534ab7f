// The app for a filter program that a test or benchmark speaks to itself.
// The filter hears only a process that executed the app's file after it
// started, which the test's own process never is: it speaks through a relay
// (tests/extension/filter_app_relay.cpp) started for each connection, whose
// installed copy is the filter's --app.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "spawn_kit.h"

namespace test_kit {

inline std::string app_program() { return std::string(PURLOW_BIN_DIR) + "/tests/extension/filter_app_relay"; }

// Starts the app `program` (app_program() as installed, see app_group_kit.h)
// for the filter at `path`, listening at `own` (else next to `path`); gives
// the socket to speak to it on, empty when it did not start. It runs while
// this process does.
inline std::string start_app(const std::string& program, const std::string& path, std::string own = "") {
  if (own.empty()) own = path + ".app";
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return "";
  pid_t pid = spawn({program, path, own}, p[1]);
  ::close(p[1]);
  FILE* out = fdopen(p[0], "r");
  char line[16] = {};
  bool ready = pid > 0 && out && fgets(line, sizeof line, out) && std::string(line) == "ready\n";
  if (out) fclose(out);
  return ready ? own : "";
}

}  // namespace test_kit
