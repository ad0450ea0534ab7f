// Prints the descriptors it holds, one number a line: what a child program
// got from the process that started it.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>

int main() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return 1;
  for (dirent* e; (e = ::readdir(fds));) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(fds)) continue;
    std::printf("%s\n", e->d_name);
  }
  ::closedir(fds);
  return 0;
}
