/*
 * Queues and writes one connection's outgoing bytes without ever blocking, all under the mutex
 * `m_`: send appends and writes at once when nothing already waits, flush lets the service thread
 * write the rest as the socket drains, and fail drops the queue and shuts the socket.
 */
#include "extension/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace PurlowFilter {

Connection::~Connection() { ::close(fd_); }

void Connection::send(std::string_view bytes) {
  std::lock_guard lock(m_);
  if (failed_) return;
  // `out_.size() - sent_` is what still waits; a send that would take it past kMaxQueued fails the
  // connection instead of growing the queue.
  if (out_.size() - sent_ + bytes.size() > kMaxQueued) return fail();
  bool waiting = sent_ < out_.size();  // then the service thread writes when there is room
  out_.append(bytes);
  // Bytes already waiting mean the socket was full at the last try; the service thread writes
  // these after them once it has room.
  if (waiting) return;
  write_out();
  if (!failed_ && sent_ < out_.size()) {
    uint64_t one = 1;
    (void)!::write(kick_, &one, sizeof one);  // the service thread then waits for room
  }
}

bool Connection::flush() {
  std::lock_guard lock(m_);
  if (!failed_) write_out();
  return !failed_;
}

bool Connection::pending() const {
  std::lock_guard lock(m_);
  return !failed_ && sent_ < out_.size();
}

void Connection::write_out() {
  while (sent_ < out_.size()) {
    ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A send that returns 0, or any other error, ends the connection.
    if (n <= 0) return fail();
    sent_ += static_cast<size_t>(n);
  }
  // Everything taken: the buffer's memory is given back, so an idle connection holds none.
  if (sent_ == out_.size()) {
    out_.clear();
    out_.shrink_to_fit();
    sent_ = 0;
  } else if (sent_ > (1u << 16) && sent_ * 2 > out_.size()) {
    out_.erase(0, sent_);
    sent_ = 0;
  }
}

void Connection::fail() {
  failed_ = true;
  out_.clear();
  out_.shrink_to_fit();
  sent_ = 0;
  ::shutdown(fd_, SHUT_RDWR);  // the service thread sees the end and invalidates
}

}  // namespace PurlowFilter
