/*
 * Stands in for the platform's flow provider, driven over a Unix stream socket one client at a
 * time. `run` reads newline-ended text commands, `handle` turns each into a flow, report or DNS
 * packet for the Filter, and its reply line goes back through `say`. Verdicts the filter resumes,
 * the applied setting, epoch and generation are recorded under one mutex for tests to read.
 * `wait_resumed` lets a test block until enough verdicts have come back.
 */
#include "extension/simulated.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "extension/identity.h"

namespace PurlowFilter {

const char* verdict_word(Verdict v) {
  switch (v) {
    case Verdict::allow: return "allow";
    case Verdict::track: return "track";
    case Verdict::drop: return "drop";
    case Verdict::pause: return "pause";
    case Verdict::inspect: return "inspect";
  }
  // Reached only for a value outside the five named verdicts.
  return "?";
}

void SimulatedProvider::resume(FlowId flow, Verdict verdict) {
  {
    std::lock_guard lock(m_);
    resumed_.emplace_back(flow, verdict);
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  resumed_cv_.notify_all();
  say("resume " + std::to_string(flow) + " " + verdict_word(verdict));
}

void SimulatedProvider::apply(bool enabled) {
  std::lock_guard lock(m_);
  applied_ = enabled;
}

void SimulatedProvider::newEpoch(uint64_t epoch) {
  std::lock_guard lock(m_);
  epoch_ = epoch;
}

uint64_t SimulatedProvider::epoch() const {
  std::lock_guard lock(m_);
  return epoch_;
}

void SimulatedProvider::newGeneration(uint64_t generation) {
  std::lock_guard lock(m_);
  generation_ = generation;
}

uint64_t SimulatedProvider::generation() const {
  std::lock_guard lock(m_);
  return generation_;
}

std::vector<std::pair<FlowId, Verdict>> SimulatedProvider::resumed() const {
  std::lock_guard lock(m_);
  return resumed_;
}

// Counts every verdict recorded so far, not only new ones: with 2 recorded, waiting for 3 needs
// one more resume before the timeout, else false.
bool SimulatedProvider::wait_resumed(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  return resumed_cv_.wait_for(lock, timeout, [&] { return resumed_.size() >= n; });
}

std::optional<bool> SimulatedProvider::applied() const {
  std::lock_guard lock(m_);
  return applied_;
}

fw::Result<void> SimulatedProvider::serve(const std::string& path, Filter& filter) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fw::err("path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 1) != 0)
    return fw::err(path + ": " + std::strerror(errno));
  // `filter` is captured by reference, so it must outlive the thread.
  thread_ = std::thread([this, &filter] { run(filter); });
  return {};
}

SimulatedProvider::~SimulatedProvider() {
  // Shutting down the listening socket makes `accept4` fail and `run` return, and shutting down
  // the client ends its read loop; the join must come only after both.
  if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
  {
    std::lock_guard lock(m_);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) ::close(listen_);
}

void SimulatedProvider::say(const std::string& line) {
  std::lock_guard lock(m_);
  if (client_ < 0) return;
  std::string text = line + "\n";
  (void)!::send(client_, text.data(), text.size(), MSG_NOSIGNAL);
}

void SimulatedProvider::run(Filter& filter) {
  while (true) {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(m_);
      client_ = fd;
    }
    std::string pending;
    char buf[4096];
    ssize_t n;
    // Bytes after the last newline wait in `pending`: "flow 1\nrep" handles one line and keeps
    // "rep".
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        say(handle(filter, line));
      }
    }
    // Cleared under the lock so `say` never sends on a closed descriptor.
    std::lock_guard lock(m_);
    ::close(fd);
    client_ = -1;
  }
}

std::string SimulatedProvider::handle(Filter& filter, const std::string& line) {
  std::istringstream in(line);
  std::string what;
  in >> what;
  if (what == "flow") {
    Flow f;
    Endpoint e;
    pid_t pid = 0;
    // Fields missing from the line leave their defaults; a sixth word, when present, sets the
    // remote hostname.
    std::string name;
    in >> f.id >> pid >> e.hostname >> e.port >> f.protocol;
    if (in >> name) f.remote_hostname = name;
    f.remote = e;
    f.token = process_token(pid);
    return "verdict " + std::to_string(f.id) + " " + verdict_word(filter.newFlow(f));
  }
  if (what == "report") {
    Report r;
    std::string event;
    FlowId id = 0;
    in >> id >> event >> r.in >> r.out;
    r.flow = id;
    r.event = event == "closed" ? Report::Event::closed : event == "statistics" ? Report::Event::statistics
                                                                                  : Report::Event::other;
    filter.report(r);
    return "ok";
  }
  if (what == "dns") {
    std::string hex, bytes;
    in >> hex;
    // Each two hex digits make one byte; a trailing odd digit is dropped, so "abc" gives the
    // single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    auto v = filter.inbound(bytes);
    return "ok " + std::to_string(v.pass) + " " + std::to_string(v.peek);
  }
  return "unknown";
}

}  // namespace PurlowFilter
