// A TCP sink for tests and benchmarks: reads every connection to its end,
// then closes it. It listens on one socket per thread, all on the same port
// (SO_REUSEPORT), and the kernel hands a new connection to the socket of the
// core it arrived on: a lone client's connections all go to one thread,
// which often is still awake, and several clients' spread over as many
// threads, each with a listen queue and lock of its own. Threads sharing one
// listener would fall behind many clients (a full listen queue drops SYNs,
// which the clients retry only after 1 s) or wake a sleeping thread for
// every connection. Each thread keeps its connections in an epoll set of its
// own, so an idle connection holds up no other.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <unordered_set>
#include <vector>

namespace testkit {

class TcpSink {
 public:
  // How many listeners to bind (with SO_REUSEPORT set): one per core.
  static unsigned threads() { return std::max(1u, std::thread::hardware_concurrency()); }

  // Takes stream sockets bound to one address and port with SO_REUSEPORT,
  // listens on them and closes them at the end; a bad socket leaves `ok()`
  // false.
  explicit TcpSink(std::vector<int> listeners) : listeners_(std::move(listeners)) {
    ok_ = stop_ >= 0 && !listeners_.empty();
    for (int fd : listeners_)
      // The kernel caps the backlog at net.core.somaxconn (4096 unless raised).
      ok_ = ok_ && fd >= 0 && ::listen(fd, 65535) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
    if (!ok_) return;
    by_core();
    for (int fd : listeners_) threads_.emplace_back([this, fd] { serve(fd); });
  }
  ~TcpSink() {
    if (stop_ >= 0) ::eventfd_write(stop_, 1);
    for (auto& t : threads_) t.join();
    for (int fd : listeners_)
      if (fd >= 0) ::close(fd);
    if (stop_ >= 0) ::close(stop_);
  }
  TcpSink(const TcpSink&) = delete;
  TcpSink& operator=(const TcpSink&) = delete;

  bool ok() const { return ok_; }

 private:
  // The listener at the index of the current core; without the program, or
  // past the last listener, the kernel picks one by the connection's hash.
  void by_core() {
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_CPU)},
        {BPF_RET | BPF_A, 0, 0, 0},
    };
    sock_fprog program{2, code};
    ::setsockopt(listeners_.front(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program);
  }

  void serve(int listener) {
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    watch(ep, listener, EPOLLIN);
    watch(ep, stop_, EPOLLIN);
    std::unordered_set<int> open;
    epoll_event ready[64];
    for (bool stopping = ep < 0; !stopping;) {
      int n = ::epoll_wait(ep, ready, 64, -1);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        int fd = ready[i].data.fd;
        if (fd == stop_)
          stopping = true;
        else if (fd == listener)
          accept_some(listener, ep, open);
        else if (drained(fd)) {
          open.erase(fd);
          forget(ep, fd);
        }
      }
    }
    for (int fd : open) ::close(fd);
    if (ep >= 0) ::close(ep);
  }
  // A batch at a time, then back to the connections: clients that connect as
  // fast as the sink accepts would otherwise keep it accepting until it runs
  // out of descriptors. The listener stays ready for the next wait. A
  // connection that has already finished is closed at once.
  static void accept_some(int listener, int ep, std::unordered_set<int>& open) {
    for (int i = 0; i < 64; ++i) {
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) return;
      if (drained(c)) {
        ::close(c);
        continue;
      }
      open.insert(c);
      watch(ep, c, EPOLLIN);
    }
  }
  // Reads what has come; true once the peer has finished or reset.
  static bool drained(int fd) {
    char buf[65536];
    while (true) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  // Out of the set before the close: a program being started holds a copy of
  // every descriptor for a moment, and while the socket lives on in it the
  // set would keep reporting it under a number that may be reused meanwhile.
  static void forget(int ep, int fd) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
  }
  static void watch(int ep, int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }

  std::vector<int> listeners_;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  bool ok_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace testkit
