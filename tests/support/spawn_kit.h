// Starting programs from tests and benchmarks: argv as given (PATH searched),
// standard output and error optionally onto descriptors of the caller's.
#pragma once

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace test_kit {

inline std::string self_exe() {
  char buf[PATH_MAX];
  return realpath("/proc/self/exe", buf);
}

// The child's pid, or -1.
inline pid_t spawn(const std::vector<std::string>& args, int out_fd = -1, int err_fd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace test_kit
