/*
 * Supplies the sampler's per-process byte counts from the filter daemon when it answers, and from
 * `fallback_` otherwise. ask keeps one LinkClient across readings and connects only when none is
 * held. It requests the counters and skips other frames until the answer arrives; a failed link is
 * dropped so the next reading reconnects. nettop turns the table into the sampler's text. use
 * advances epoch_ when the source changes or a new link is made, telling readers that counts may
 * not continue from the last reading.
 */
#include "bridge/counters.h"

#include <sys/stat.h>

#include <algorithm>

namespace bridge {

namespace {

constexpr time_t kAnswerWait = 2;  // seconds; the filter answers from memory

std::string numbers(uint64_t received, uint64_t sent) {
  // For example, numbers(10, 20) gives ",10,20,\n": bytes_in, then bytes_out, as in the header.
  return ',' + std::to_string(received) + ',' + std::to_string(sent) + ",\n";
}

}  // namespace

std::string nettop_text(const counters::Table& table) {
  std::string out = ",bytes_in,bytes_out,\n";
  for (const counters::Process& p : table) {
    std::string name = p.name;
    // A comma or carriage return in a name would break the line's fields, so "a,b" becomes "a_b".
    std::replace_if(name.begin(), name.end(), [](char c) { return c == ',' || c == '\r'; }, '_');
    out += name + '.' + std::to_string(p.pid) + numbers(p.received, p.sent);
    for (const counters::Host& h : p.hosts) {
      bool v6 = h.address.find(':') != std::string::npos;
      out += std::string(h.udp ? "udp" : "tcp") + (v6 ? "6" : "4") + " *<->" + h.address + (v6 ? ".*" : ":*") +
             numbers(h.received, h.sent);
    }
  }
  return out;
}

ServiceCounters::ServiceCounters(std::string socket, uid_t owner, platform::ProcessCounters& fallback)
    : socket_(std::move(socket)), owner_(owner), fallback_(fallback) {}

ServiceCounters::~ServiceCounters() = default;

std::optional<counters::Table> ServiceCounters::ask() {
  bool new_link = false;
  if (!client_) {
    auto made = LinkClient::connect(socket_, owner_);
    if (!made) return std::nullopt;
    client_ = std::move(made.value());
    // Set after connect, which leaves the socket with no timeout.
    client_->wait_at_most(kAnswerWait);
    new_link = true;
  }
  std::optional<frame::Frame> answer;
  if (client_->send(frame::Kind::counters, "")) answer = client_->receive();
  while (answer && answer->kind != frame::Kind::counters) answer = client_->receive();
  if (!answer) {
    client_.reset();  // ended, or too slow: the next reading connects afresh
    return std::nullopt;
  }
  // When the table does not decode, `use` is not called and none is returned; nettop then falls
  // back while the link is kept.
  auto table = counters::decode(answer->payload);  // an empty payload: the filter does not count
  if (table) use(true, new_link);
  return table;
}

bool ServiceCounters::still() {
  struct stat st;
  // True only while neither the filter nor a link is in use and no socket file exists; the
  // fallback then decides.
  return !service_ && !client_ && lstat(socket_.c_str(), &st) != 0 && fallback_.still();
}

void ServiceCounters::use(bool service, bool new_link) {
  // Readings on one link leave the epoch as it is; a reconnect or a switch between sources
  // increments it.
  if (service != service_ || (service && new_link)) ++epoch_;
  service_ = service;
}

std::optional<std::string> ServiceCounters::nettop() {
  if (auto table = ask()) return nettop_text(*table);
  use(false, false);
  return fallback_.nettop();
}

}  // namespace bridge
