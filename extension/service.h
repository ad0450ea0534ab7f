// The link service: a Unix stream socket on which the app connects. A peer is
// verified before any of its frames is read and before it becomes the client:
// its user must be allowed and its program must be the app's own binary.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extension/filter.h"
#include "framework/result.h"
#include "link/frame.h"

namespace PurlowFilter {

struct PeerPolicy {
  std::string app_binary;  // the app's program, as a real path
  std::vector<std::pair<uid_t, uid_t>> uids;  // ranges of users whose app may connect
};

// Checks the peer of the connected Unix socket `fd`: its uid (SO_PEERCRED) is
// allowed, the real path of /proc/PID/exe is the app binary, and that binary
// is a regular file owned by root (or by the filter's own user) and writable
// by no one else. The error says why a peer is refused.
fw::Result<void> verify_peer(int fd, const PeerPolicy& policy);

class Service {
 public:
  Service(Filter& filter, std::string socket_path, PeerPolicy policy);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Creates the socket (replacing a stale one) and serves it on a thread.
  fw::Result<void> start();
  void stop();

 private:
  class Connection;
  void run();
  void serve(const std::shared_ptr<Connection>& c, const frame::Frame& f);

  Filter& filter_;
  std::string path_;
  PeerPolicy policy_;
  int listen_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace PurlowFilter
