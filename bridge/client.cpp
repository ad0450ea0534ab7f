/*
 * Connects the app to the filter daemon's Unix stream socket and carries frames over it. connect
 * checks that the socket file is a socket owned by `owner` and that the connected peer runs as
 * `owner`, then waits up to kGreetingWait seconds for a greeting frame before returning the
 * client. send encodes one frame and writes all of it while holding `write_`, so frames sent from
 * several threads never interleave. receive hands out frames that `reader_` has already buffered
 * and reads more bytes only when none is left. close shuts the socket down so that a receive
 * blocked on another thread returns.
 */
#include "bridge/client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bridge {

namespace {

constexpr time_t kGreetingWait = 10;  // seconds; the daemon greets as soon as it has checked the peer

}  // namespace

fw::Result<std::unique_ptr<LinkClient>> LinkClient::connect(const std::string& path, uid_t owner) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so a path exactly as long as sun_path is
  // refused too.
  if (path.size() >= sizeof addr.sun_path) return fw::err("socket path too long");
  struct stat st{};
  // lstat does not follow links, so a symlink at `path` fails the S_ISSOCK test instead of leading
  // to a socket elsewhere.
  if (lstat(path.c_str(), &st) != 0) return fw::err(path + ": " + std::strerror(errno));
  if (!S_ISSOCK(st.st_mode) || st.st_uid != owner) return fw::err(path + ": not the filter's socket");
  // The copy includes the NUL (size() + 1), which the length check above leaves room for.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fw::err(std::strerror(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The message is built before close so that errno still holds connect's error.
    auto e = fw::err(path + ": " + std::strerror(errno));
    ::close(fd);
    return e;
  }
  // The path may have been swapped between the check and the connect: the
  // process at the other end must be the owner's too.
  ucred cred{};
  socklen_t len = sizeof cred;
  // A getsockopt failure is refused the same way as a peer owned by another user.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != owner) {
    ::close(fd);
    return fw::err(path + ": not the filter's socket");
  }
  std::unique_ptr<LinkClient> client(new LinkClient(fd));
  client->wait_at_most(kGreetingWait);
  auto greeting = client->receive();
  // A zero timeout makes later receives block with no limit again.
  client->wait_at_most(0);
  // A timeout, a closed link or a frame of any other kind all count as a refusal.
  if (!greeting || greeting->kind != frame::Kind::greeting) return fw::err(path + ": the filter did not accept this program");
  return client;
}

LinkClient::~LinkClient() { ::close(fd_); }

fw::Result<void> LinkClient::send(frame::Kind kind, std::string_view payload) {
  if (payload.size() > frame::kMaxPayload) return fw::err("message too large");
  std::string bytes = frame::encode(kind, payload);
  std::lock_guard lock(write_);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // MSG_NOSIGNAL makes a closed peer fail this call with an error instead of raising SIGPIPE; a
    // short write loops on the remaining bytes.
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fw::err(std::strerror(errno));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::optional<frame::Frame> LinkClient::receive() {
  char buf[1 << 16];
  while (true) {
    // One recv may carry several frames, so buffered ones are handed out before reading again.
    if (auto f = reader_.next()) return f;
    if (reader_.broken()) return std::nullopt;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive timeout also ends up here (n < 0), which ends the link.
    if (n <= 0 || !reader_.feed(std::string_view(buf, static_cast<size_t>(n)))) return std::nullopt;
  }
}

void LinkClient::wait_at_most(time_t seconds) {
  timeval wait{seconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// shutdown leaves fd_ open for the destructor's close, and it makes a recv blocked on another
// thread return 0.
void LinkClient::close() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace bridge
