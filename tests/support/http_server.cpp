/*
 * Answers HTTP requests on a loopback socket, one connection at a time, on a single background
 * thread. The constructor binds and listens, reads back the port, makes a stop pipe and only then
 * starts serve(). serve() waits on both the listener and the pipe, then hands each accepted socket
 * to answer(). answer() reads the head and the body, calls the handler, records the request under
 * the mutex that requests() also takes, and replies with Connection: close.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testkit {

namespace {

// May read past want_total; the caller trims. Returns false if the peer closes or errors first,
// and the request then goes unanswered.
bool read_until(int fd, std::string& buf, size_t want_total) {
  char chunk[65536];
  while (buf.size() < want_total) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// Only 200, 404 and 500 get their own phrase; any other status is sent with "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

void send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // kill the test process.
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

HttpServer::HttpServer(Handler handler, unsigned short port) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error(std::string("test server: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // With port 0 the kernel chose the port, so it is read back from the bound socket.
  port_ = ntohs(addr.sin_port);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe");
  thread_ = std::thread([this] { serve(); });
}

// The byte wakes serve()'s poll. The join comes before the closes, so the thread never polls a
// closed descriptor.
HttpServer::~HttpServer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string HttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

void HttpServer::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop is checked before accepting, so a connection still pending at shutdown is not
    // answered.
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void HttpServer::answer(int fd) {
  std::string buf;
  size_t end;
  char chunk[4096];
  // Bytes that arrive with the head stay in buf and become the start of the body.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
  }
  HttpRequest req;
  std::string head = buf.substr(0, end);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // For "GET /a?b=1 HTTP/1.1", s1 is 3 and s2 is 10, so the target is substr(4, 6), which gives
  // "/a?b=1".
  size_t s1 = first.find(' '), s2 = first.rfind(' ');
  req.method = first.substr(0, s1);
  req.target = first.substr(s1 + 1, s2 - s1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // A repeated header keeps only its last value.
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      size_t v = line.find_first_not_of(' ', colon + 1);
      req.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    pos = e + 2;
  }
  std::string body = buf.substr(end + 4);
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    size_t want = std::stoul(it->second);
    // Only a request with a Content-Length gets 100 Continue before its body is read.
    if (req.headers.count("expect")) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    if (!read_until(fd, body, want)) return;
    // Drops any bytes read past the declared length.
    body.resize(want);
  }
  req.body = std::move(body);
  // The handler runs without the lock, so requests() shows this request only after its handler
  // returns.
  HttpResponse res = handler_(req);
  {
    std::lock_guard lock(m_);
    // Large upload bodies are not kept, only their size.
    HttpRequest kept = req;
    // A 100000-byte body is kept as "<100000 bytes>".
    if (kept.body.size() > 65536) kept.body = "<" + std::to_string(req.body.size()) + " bytes>";
    requests_.push_back(std::move(kept));
  }
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  out += "Content-Type: " + res.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n\r\n";
  send_all(fd, out);
  send_all(fd, res.body);
}

}  // namespace testkit
