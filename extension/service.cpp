#include "extension/service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace PurlowFilter {

namespace {

constexpr timeval kSendTimeout{5, 0};  // a client that stops reading is let go

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

fw::Result<void> verify_peer(int fd, const PeerPolicy& policy) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
    return fw::err("no peer credentials");
  if (std::none_of(policy.uids.begin(), policy.uids.end(),
                   [&](const auto& r) { return cred.uid >= r.first && cred.uid <= r.second; }))
    return fw::err("user " + std::to_string(cred.uid) + " is not allowed");
  std::string exe = real_path("/proc/" + std::to_string(cred.pid) + "/exe");
  if (exe.empty() || exe != policy.app_binary) return fw::err("program " + (exe.empty() ? "unknown" : exe) + " is not the app");
  struct stat st{};
  if (stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fw::err("the app binary is missing");
  if (st.st_uid != 0 && st.st_uid != geteuid()) return fw::err("the app binary is not owned by root");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fw::err("the app binary is writable by others");
  return {};
}

// One verified connection. The fd is closed only when the last holder lets
// go, so a report tick that copied the client never writes to a reused fd.
class Service::Connection final : public Client {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() override { ::close(fd_); }

  int fd() const { return fd_; }
  frame::Reader reader;

  void events(std::string_view bytes) override { send(frame::encode(frame::Kind::events, bytes)); }

  void send(const std::string& bytes) {
    std::lock_guard lock(write_);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::shutdown(fd_, SHUT_RDWR);  // the service thread sees the end and invalidates
        return;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::mutex write_;
};

Service::Service(Filter& filter, std::string socket_path, PeerPolicy policy)
    : filter_(filter), path_(std::move(socket_path)), policy_(std::move(policy)) {}

Service::~Service() { stop(); }

fw::Result<void> Service::start() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) return fw::err("socket path too long: " + path_);
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  struct stat st{};
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (listen_ < 0 || wake_ < 0) return fw::err(std::strerror(errno));
  // Anyone may connect; the peer check decides who is heard.
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path_.c_str(), 0666) != 0 ||
      ::listen(listen_, 16) != 0)
    return fw::err(path_ + ": " + std::strerror(errno));
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "filter-link");
  return {};
}

void Service::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (listen_ >= 0) {
    ::close(listen_);
    ::unlink(path_.c_str());
    listen_ = -1;
  }
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

void Service::run() {
  std::vector<std::shared_ptr<Connection>> conns;
  auto end = [&](size_t i) {
    auto c = conns[i];
    conns.erase(conns.begin() + static_cast<long>(i));
    ::shutdown(c->fd(), SHUT_RDWR);
    filter_.invalidated(c.get());
  };
  char buf[1 << 16];
  while (true) {
    std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listen_, POLLIN, 0}};
    for (auto& c : conns) fds.push_back({c->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        auto verified = verify_peer(fd, policy_);
        if (!verified) {
          std::fprintf(stderr, "Purlow filter: refused a connection: %s\n", verified.error().message.c_str());
          ::close(fd);
        } else {
          ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
          conns.push_back(std::make_shared<Connection>(fd));
          filter_.accept(conns.back());
        }
      }
    }
    // Newly accepted connections are polled from the next round on.
    for (size_t i = fds.size() - 2; i-- > 0;) {
      if (!fds[i + 2].revents) continue;
      auto c = conns[i];
      ssize_t n = ::recv(c->fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0 || !c->reader.feed(std::string_view(buf, static_cast<size_t>(n)))) {
        end(i);
        continue;
      }
      while (auto f = c->reader.next()) serve(c, *f);
      if (c->reader.broken()) end(i);
    }
  }
  while (!conns.empty()) end(conns.size() - 1);
}

void Service::serve(const std::shared_ptr<Connection>& c, const frame::Frame& f) {
  switch (f.kind) {
    case frame::Kind::hello:
      c->send(frame::encode(frame::Kind::hello_reply, std::string(1, filter_.hello() ? '\1' : '\0')));
      break;
    case frame::Kind::set_rules:
      filter_.setRules(f.payload);
      break;
    case frame::Kind::set_blocklist:
      filter_.setBlocklist(f.payload);
      break;
    case frame::Kind::enable: {
      // One byte sets filtering on or off; an empty payload only asks.
      if (f.payload.size() > 1 || (f.payload.size() == 1 && static_cast<unsigned char>(f.payload[0]) > 1)) break;
      fw::Result<void> stored;
      if (f.payload.size() == 1) stored = filter_.enable(f.payload[0] == 1);
      std::string reply(1, filter_.enabled() ? '\1' : '\0');
      if (!stored) reply += stored.error().message;
      c->send(frame::encode(frame::Kind::enabled, reply));
      break;
    }
    default:
      break;  // the filter's own kinds, coming back: nothing to do
  }
}

}  // namespace PurlowFilter
