// The seam to the packet interception: what the system hands the filter (new
// flows, inbound data of DNS flows, flow reports) and what the filter hands
// back (verdicts, resuming paused flows, filtering on or off).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace PurlowFilter {

using FlowId = uint64_t;

struct Endpoint {
  std::string hostname;  // the remote address as text
  std::string port;      // the remote port as text
};

struct Flow {
  FlowId id = 0;
  bool socket = true;                          // a socket flow (else: let through)
  std::optional<Endpoint> remote;              // none: no host endpoint
  int protocol = 6;                            // IP protocol of the socket
  std::optional<std::string> remote_hostname;  // the name the app connected by, if known
  std::optional<std::string> token;            // identifies the sending process
  std::optional<uid_t> uid;                    // its user as the kernel gave it at connect; none: asked of the identity
  std::optional<gid_t> egid;                   // its effective group then, likewise
};

enum class Verdict {
  allow,    // let through, nothing more
  track,    // let through and send statistics and closing reports
  drop,     // refuse
  pause,    // hold until resumed
  inspect,  // a DNS flow: pass its inbound data through `Filter::inbound`
};

// The data verdict of an inbound chunk: pass that many bytes, peek at the next.
struct DataVerdict {
  size_t pass = 0;
  size_t peek = 0;
};

struct Report {
  enum class Event { statistics, closed, other };
  Event event = Event::other;
  std::optional<FlowId> flow;
  uint64_t in = 0;   // cumulative bytes received
  uint64_t out = 0;  // cumulative bytes sent
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Ends the pause of a flow with `verdict` (allow, track or drop).
  virtual void resume(FlowId flow, Verdict verdict) = 0;
  // Filtering configured on or off: intercept every new outgoing flow or none.
  virtual void apply(bool enabled) = 0;
  // The rules, the block list or the names learnt changed: only flows let
  // through in `epoch` (see Filter::decideFlow) still stand for their repeats.
  virtual void newEpoch(uint64_t) {}
  // What may give a program file another identity changed: only flows let
  // through in `generation` (see Filter::decideFlow) still stand for other
  // processes of their program.
  virtual void newGeneration(uint64_t) {}
  // A paused flow, about to be resumed, was allowed outright in `epoch`:
  // its process's repeats may be let through alike; with `generation`, so
  // may other processes of its program.
  virtual void standing(FlowId, uint64_t epoch, std::optional<uint64_t> generation) {
    (void)epoch;
    (void)generation;
  }
};

}  // namespace PurlowFilter
