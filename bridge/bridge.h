// The bridge to PurlowFilter: brings the filter up (the daemon's presence
// stands for an activated filter, its stored setting for the enabled filter
// configuration), holds the link to it, sends as the link comes up only a
// rules table or block list given while it was down (none once the daemon
// tells of a change made elsewhere since; then the next change sent puts both
// back), and hands status, link, traffic and in-force events to one callback
// as JSON texts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/executor.h"
#include "link/frame.h"

extern "C" {
// Receives one event as a NUL-terminated UTF-8 text, valid during the call
// only. Called on the bridge's own thread; it must copy and not block.
typedef void (*purlow_filter_callback)(const char* event);
void purlow_filter_start(purlow_filter_callback callback);
void purlow_filter_enable(bool on);
void purlow_filter_send(bool blocklist, const char* text);
}

namespace bridge {

struct Settings {
  std::string socket;       // the daemon's socket
  uid_t socket_owner = 0;   // the daemon runs as root: its socket and process must be root's
  fw::Duration retry = fw::seconds(5);
  // Shown while the daemon is not running, in place of a system approval.
  std::string start_hint = "Start the filter service: sudo systemctl enable --now purlow-filter";
};

// Why a rules table (false) or block list (true) of `bytes` bytes cannot go
// to the filter: more than the link carries.
std::string too_large(bool blocklist, size_t bytes);

class Bridge {
 public:
  using Emit = std::function<void(std::string_view)>;
  // Everything the bridge does runs on `queue`; the public calls may come from
  // any thread.
  Bridge(fw::Foreground& queue, Settings settings, Emit emit);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void start();
  void enable(bool on);
  void send(bool blocklist, std::string bytes);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace bridge
