// The app in the filter's tests that speak the link themselves. The filter
// hears only a process that executed the app's file after it started, which
// a test process never is; so it speaks through this program, started for
// the test:
//   filter_app_relay FILTER_SOCKET OWN_SOCKET
// It listens on OWN_SOCKET and says "ready" on standard output; for each
// connection it takes, a child of its own (the same program to the filter)
// connects to the filter as the app and carries the bytes both ways until
// either side ends. It ends with the process that started it.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

sockaddr_un address(const char* path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  return a;
}

bool write_all(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, static_cast<size_t>(size));
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

void carry(int a, int b) {
  char buf[1 << 16];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (poll(fds, 2, -1) > 0)
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0 || !write_all(fds[1 - i].fd, buf, n)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  pid_t caller = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != caller) return 1;
  signal(SIGCHLD, SIG_IGN);  // the children go without a wait
  sockaddr_un own = address(argv[2]), filter = address(argv[1]);
  unlink(argv[2]);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(listener, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 || listen(listener, 4) != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) {
    int test = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (test < 0) continue;
    if (fork() == 0) {
      int app = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(app, reinterpret_cast<sockaddr*>(&filter), sizeof filter) == 0) carry(test, app);
      _exit(0);
    }
    close(test);
  }
}
