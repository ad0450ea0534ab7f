// The link service: a Unix stream socket on which the app connects. A peer is
// verified before any of its frames is read and before it becomes the client:
// its user must be allowed, it must share the daemon's user and mount
// namespaces, its program must be the app's own file, and nothing may have
// been put into the process by a debugger or the loader. The daemon speaks
// first: a verified peer gets a greeting, and one that wrote before it (a
// program that wrote frames and then became the app) is closed unheard.
// Every chunk read afterwards must come from the verified process itself.
// A connection becomes the filter's client with its first frame other than a
// counters request: the sampler's own connection only reads counters. What a
// peer may change, and what traffic it gets, depends on its user and groups
// (see PeerPolicy).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extension/app_group.h"
#include "extension/connection.h"
#include "extension/count_readers.h"
#include "extension/exec_recorder.h"
#include "extension/filter.h"
#include "extension/process_bytes.h"
#include "extension/rate_log.h"
#include "framework/result.h"
#include "link/frame.h"
#include "link/rules_base.h"

namespace PurlowFilter {

struct PeerPolicy {
  std::string app_binary;  // the app's program
  std::vector<std::pair<uid_t, uid_t>> uids;  // ranges of users whose app may connect
  // Root and the members of this group steer the filter: change its rules,
  // block list and filtering setting (answering a question is a rules
  // change). Every other connected user reads their own processes' traffic.
  std::string group = "sudo";
  // The app's own group (see app_group.h): the app's process holds it as its
  // effective group and not as its real one, which nothing but executing the
  // app in secure mode gives.
  gid_t app_group = kNoGroup;
  // What processes executed: where it runs, the peer must have executed the
  // app's file; none: its exe link is taken for it.
  std::shared_ptr<const ExecRecorder> executed = nullptr;
};

// Checks the peer of the connected Unix socket `fd`: its uid (SO_PEERCRED) is
// allowed, its effective group (SO_PEERCRED's) is the app's own group and
// its real group is not, it lives in the daemon's user and mount namespaces,
// and the file it runs (/proc/PID/exe) is the app binary's file by device and
// inode, as the binary stands now (an upgraded app is the new file); with the
// exec recorder, it executed that file in secure mode (see ExecRecorder). That binary is a
// regular file owned by root (or by the filter's own user) and writable by no
// one else. The process must be intact (see intact.h). Gives the peer's pid;
// the error says why a peer is refused.
fw::Result<pid_t> verify_peer(int fd, const PeerPolicy& policy);
// Whether the peer of `fd` may steer the filter: root, or a process with the
// policy's group among its groups (SO_PEERCRED and SO_PEERGROUPS: its
// credentials when it connected).
bool may_steer(int fd, const PeerPolicy& policy);
// The file check of the app binary alone.
fw::Result<void> trusted_program(const std::string& path);

class Service {
 public:
  Service(Filter& filter, std::string socket_path, PeerPolicy policy);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Where `counters` requests are answered from; none (the default): the
  // filter does not count. Before `start`.
  void count_with(ProcessBytes* bytes) { bytes_ = bytes; }
  // Creates the socket (replacing a stale one) and serves it on a thread.
  fw::Result<void> start();
  void stop();

 private:
  void run();
  void admit();
  // Reads what the connection sent; false when it must end.
  bool receive(const std::shared_ptr<Connection>& c);
  // A rules table, in force unless it was made from rules no longer in force.
  void take_rules(const std::shared_ptr<Connection>& c, std::string_view payload);
  void serve(const std::shared_ptr<Connection>& c, frame::Frame f);
  void take_blocklist(const std::shared_ptr<Connection>& c, const frame::Frame& piece);
  // A rules table, block list or filtering setting change from a peer that
  // may not steer: false, and the refusal logged.
  bool allowed(const Connection& c, const char* what);
  void answer_enable(Connection& c, const std::string& payload);
  // Tells every other watching app the setting now in force.
  void tell_setting(const Connection& changer);
  // A rules or block-list change by `c` was put in force: every watching app
  // hears what is in force now.
  void changed(const std::shared_ptr<Connection>& c);
  // The `in_force` frame for `to`.
  std::string in_force(const Connection& to) const;

  Filter& filter_;
  ProcessBytes* bytes_ = nullptr;
  std::string path_;
  PeerPolicy policy_;
  CountReaders readers_{policy_.uids};  // service thread only
  RateLog refusals_{"refused connections"};
  RateLog refused_changes_{"refused changes"};
  int listen_ = -1;
  int wake_ = -1;  // ends the thread
  int kick_ = -1;  // a connection has bytes waiting for room
  std::thread thread_;
  std::vector<std::shared_ptr<Connection>> conns_;  // service thread only
  // Who last changed the rules or the block list, since the filter started.
  struct Change {
    uid_t uid;
    int64_t at;  // Unix seconds
    std::weak_ptr<Connection> by;
  };
  std::optional<Change> change_;  // service thread only
};

}  // namespace PurlowFilter
