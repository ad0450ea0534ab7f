// One verified connection of the app, as the link service holds it. Writes
// never block: what the socket does not take at once waits in a bounded queue
// that the service thread writes out as the socket drains. A client that
// stops reading until the queue would pass kMaxQueued is let go, so it never
// holds up the service or the report tick.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "extension/filter.h"
#include "link/frame.h"

namespace PurlowFilter {

class Connection final : public Client {
 public:
  static constexpr size_t kMaxQueued = 4u << 20;

  // `fd` is non-blocking and owned from now on; `pid` is the verified peer;
  // `kick` is an eventfd the service thread polls, told when bytes wait.
  // `viewer`: the peer's user and whether it may steer the filter.
  Connection(int fd, pid_t pid, int kick, Viewer viewer) : viewer(viewer), fd_(fd), pid_(pid), kick_(kick) {}
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }
  const Viewer viewer;
  // A block list is read as it arrives, never gathered whole.
  frame::Reader reader{frame::kMaxPayload, frame::Kind::set_blocklist};
  std::unique_ptr<Filter::BlocklistPush> blocklist;  // the one under way; service thread only
  bool client = false;  // the filter's client: it sent a frame other than a counters request
  bool watching = false;  // its hello said it takes `setting` frames; service thread only

  void events(std::string_view bytes) override { send(frame::encode(frame::Kind::events, bytes)); }
  // Any thread. A failed or stalled connection is shut down, which the
  // service thread sees as its end.
  void send(std::string_view bytes);
  // Service thread, when the socket can take more: false once the connection failed.
  bool flush();
  bool pending() const;

 private:
  void write_out();  // m_ held
  void fail();       // m_ held

  int fd_;
  pid_t pid_;
  int kick_;
  mutable std::mutex m_;
  std::string out_;   // bytes not yet taken by the socket, from `sent_` on
  size_t sent_ = 0;
  bool failed_ = false;
};

}  // namespace PurlowFilter
