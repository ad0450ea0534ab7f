/*
 * Sends one datagram to the socket named in NOTIFY_SOCKET, a path starting with '/' or an abstract
 * name written with a leading '@'; with no variable set it succeeds and sends nothing.
 */
#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

fw::Result<void> notify_service_manager(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return {};
  std::string path = name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if ((path[0] != '/' && path[0] != '@') || path.size() >= sizeof address.sun_path)
    return fw::err("NOTIFY_SOCKET: not a socket's path: " + path);
  std::memcpy(address.sun_path, path.data(), path.size());
  // The '@' becomes the zero byte that marks the abstract namespace.
  if (path[0] == '@') address.sun_path[0] = '\0';  // an abstract address
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fw::err(std::string("notify socket: ") + std::strerror(errno));
  // The length counts the path's bytes with no terminating zero, since an abstract name is exactly
  // those bytes.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
  // Kept before close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (sent != static_cast<ssize_t>(state.size())) return fw::err(path + ": " + std::strerror(error));
  return {};
}

}  // namespace platform
