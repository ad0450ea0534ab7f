// The process behind a new connection, from the connect recorder
// (connect_owners.bpf.c) attached to the cgroup v2 root: one map look-up by the
// packet's addresses and ports, with no walk through /proc. The recorder keeps
// the process's start, its user and the program file it executed (see
// ExecRecorder) with its id, so its token and user need nothing else; several threads may
// ask at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "extension/bpf_cgroup.h"
#include "extension/exec_recorder.h"
#include "extension/identity.h"
#include "extension/packet.h"
#include "framework/result.h"

struct connect_owners;
struct owner_key;
struct ring_buffer;

namespace PurlowFilter {

class ConnectRecorder {
 public:
  // Loads and attaches the recorder for the calling thread's network
  // namespace, naming each process's program by what `executed` recorded;
  // fails where the kernel lacks BPF, BTF or cgroup v2, or the caller may
  // not load programs. With the mark of an allowed packet, repeat
  // connections it approves get it on their socket (where the program gave
  // the socket no mark of its own); with 0, none does.
  static fw::Result<std::unique_ptr<ConnectRecorder>> start(std::shared_ptr<const ExecRecorder> executed,
                                                            uint32_t allow_mark = 0);
  ~ConnectRecorder();

  // What each process executed, as the programs here read it.
  const ExecRecorder& executed() const { return *executed_; }

  // The process that opened the connection, with its user then; none when
  // it was not recorded (a connected UDP socket's sends: see
  // connected_udp; sockets from before the start; processes outside the
  // filter's pid namespace). An echo request's is the process that made the
  // raw or ping socket it left from (see echo_record), also once the socket
  // closed and that process ended.
  std::optional<Owner> owner(const Tuple& t) const;
  // The token of the process that connected the UDP socket of `cookie` (as
  // sock_diag gives it), or sent on it to an address last; none when it was
  // not recorded.
  std::optional<std::string> connected_udp(uint64_t cookie) const;

  // Repeat connections. The process of `token` was let reach the connection's
  // remote address under `epoch`: its next TCP connections there pass in the
  // kernel while `epoch` is the current one. With `generation`, the decision
  // rested on nothing but the program file the process ran as it connected:
  // any process running that file, unchanged, as the same user, passes alike
  // while `generation` is the current one as well.
  void approve(const std::string& token, const Tuple& t, uint64_t epoch, std::optional<uint64_t> generation) const;
  // Datagram flows. The UDP or UDP-Lite socket of `cookie` was let send on
  // the flow under `epoch`: its next datagrams there pass in the kernel (see
  // datagram_check) while `epoch` is the current one.
  void allow_datagrams(uint64_t cookie, const Tuple& t, uint64_t epoch) const;
  // The socket of the last datagram on the ends of `t` that the kernel's
  // check left to the filter (see datagram_check).
  std::optional<uint64_t> left_to_filter(const Tuple& t) const;
  // The path of the program that tells whether a datagram's own socket was
  // let send on its flow (for iptables' bpf match); empty where it could not
  // be pinned.
  const std::string& datagram_check() const { return datagram_check_.path; }
  // The path of the program that tells whether a TCP connection's first
  // packet with the allowed mark comes from a socket marked here as a repeat
  // (for iptables' bpf match); empty where there are no repeats.
  const std::string& repeat_check() const { return repeat_check_.path; }
  // The path of the program that records the socket of each echo request
  // on its way to the filter (for iptables' bpf match; it never matches);
  // empty where it could not be pinned.
  const std::string& echo_record() const { return echo_record_.path; }
  // From now on no socket is marked as a repeat: every connection goes to the
  // filter (where the rules cannot check a repeat's socket).
  void end_repeats();
  // From now on only approvals made in `epoch` count.
  void set_epoch(uint64_t epoch);
  // From now on only program approvals of `generation` count.
  void set_generation(uint64_t generation);
  // The connections the kernel let through on an approval since the last
  // call, each with its process and user. One thread at a time.
  void take_admitted(const std::function<void(const Tuple&, Owner)>& each);
  // Readable while admitted connections wait to be taken. The kernel wakes a
  // poll on it only for the first one after a take that emptied the ring.
  int admitted_fd() const;

 private:
  ConnectRecorder();
  std::optional<Owner> fresh(const owner_key& key) const;
  std::optional<Owner> echo_maker(const Tuple& t) const;
  void approve_program(const std::string& token, const Tuple& t, uint64_t epoch, uint64_t generation) const;
  static int on_admitted(void* self, void* data, size_t size);
  // Declared first, so that it goes after the attachments of its programs.
  std::unique_ptr<connect_owners, void (*)(connect_owners*)> skeleton_;
  std::shared_ptr<const ExecRecorder> executed_;
  bpf::OwnedFd root_;
  bpf::Attachments attached_;
  int map_ = -1;
  int connected_ = -1;
  int approved_ = -1;
  int programs_ = -1;
  int datagram_sockets_ = -1;
  int left_to_filter_ = -1;
  int echo_sockets_ = -1;
  int closed_echo_sockets_ = -1;
  bpf::PinnedProgram datagram_check_;
  bpf::PinnedProgram echo_record_;
  bpf::PinnedProgram repeat_check_;
  std::unique_ptr<ring_buffer, void (*)(ring_buffer*)> admitted_;
  std::function<void(const Tuple&, Owner)> each_;  // during take_admitted
};

}  // namespace PurlowFilter
