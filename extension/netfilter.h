// The Linux provider: netfilter queues hand the filter the first packet of
// every new outgoing connection and every DNS answer, conntrack its byte
// counts. The filter's rules live in chains of their own that are installed
// while filtering is on and removed when it goes off or the program stops:
//
//   OUTPUT → PURLOW_OUT: a decided packet comes back through the chain
//   (allowed: the verdict set the connection's mark, so it and later packets
//   pass without a look; denied: with the refused packet's mark, rejected,
//   TCP with a reset, others with an ICMP error); the first packet of an
//   undecided connection, and of every TCP socket's, goes to one of the
//   connection queues, chosen by the processor that sends it; each queue has
//   a reader of its own.
//   A datagram of an allowed flow goes to the queues as well, to be let
//   through only from the socket the flow was decided for: another socket
//   on the same ends (another program's, bound to the same local port) is
//   decided as a flow of its own. Where the connect recorder runs, a
//   datagram from the decided socket itself, in the epoch of the decision,
//   passes at once: the recorder's program checks its socket in the rules.
//   A TCP connection a process opens to an address it was let reach before,
//   in the filter's current epoch, passes at once: the connect recorder gives
//   its socket the allowed packet's mark, and the filter counts it afterwards.
//   Without the recorder every new connection is queued. With it, an ICMP
//   or ICMPv6 packet on its way to the queues leaves its socket behind first
//   (a rule of the recorder's that changes no verdict), so that an echo
//   request from a raw socket is found.
//   A packet conntrack finds invalid starts no connection and is dropped,
//   but for a TCP segment without data, and without options but a
//   timestamp, of a kind a stack sends on a flow conntrack forgot (a reset,
//   an acknowledgement). What IPv6 itself needs (neighbour discovery,
//   multicast listener messages) passes unlooked at.
//   UDP to port 53 goes to the DNS queue (the one after them): a query to a
//   configured resolver is read and accepted, anything else decided there
//   like any new connection.
//   INPUT → PURLOW_IN: UDP from port 53 on a flow this machine opened goes to
//   the DNS queue, read (when it answers a query seen) and accepted.
//
// Every queue bypasses when no program listens, so the machine keeps working
// without the filter. A reader takes all the packets waiting at once and
// answers them in one message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "extension/counted_flows.h"
#include "extension/dns_queries.h"
#include "extension/filter.h"
#include "extension/folder_watch.h"
#include "extension/owners.h"
#include "extension/packet.h"
#include "extension/provider.h"
#include "framework/result.h"

struct mnl_socket;
struct nlmsghdr;

namespace PurlowFilter {

struct NetfilterOptions {
  uint16_t queue = 4100;          // the first queue of new connections
  unsigned readers = 0;           // connection queues, a thread each; 0: one per processor (at most 64)
  uint32_t allow = 0x00400000;    // mark bits of an allowed packet and connection
  uint32_t deny = 0x00800000;     // mark bits of a refused packet
  std::string iptables = "/usr/sbin/iptables";
  std::string ip6tables = "/usr/sbin/ip6tables";
  // Whether the kernel has iptables' bpf match (cleared where it refuses it).
  bool bpf_match = true;
  // What processes executed: with it, programs are found by the connect
  // recorder where that loads; none: through /proc.
  std::shared_ptr<const ExecRecorder> executed;
  // The connect recorder's check that a TCP connection's first packet with
  // the allowed mark comes from a socket it marked as an approved repeat,
  // pinned at this path (set once it runs): such a packet passes on its
  // mark. Empty: no repeats, every connection is queued.
  std::string repeat_check;
  // The connect recorder's check of a datagram's own socket, pinned at this
  // path (set once it runs): a datagram of an allowed flow that it passes
  // goes on without a trip to the queues.
  std::string datagram_check;
  // The connect recorder's record of an echo request's socket, pinned at
  // this path (set once it runs): run on each ICMP and ICMPv6 packet
  // before it is queued, so that a ping from a raw socket is found.
  std::string echo_record;
  // Where program identities come from (see identity_folders): a change
  // there ends the approvals of programs' new processes.
  std::vector<std::string> identity_folders;
};

// The number of connection queues, and the DNS queue that follows them.
unsigned readers_of(const NetfilterOptions& o);
uint16_t dns_queue(const NetfilterOptions& o);

// The rules of the two chains as iptables argument lists; `v6` for ip6tables.
std::vector<std::vector<std::string>> chain_rules(const NetfilterOptions& o, bool v6);
// The iptables-restore text (for --noflush) that creates or refills both
// chains in one commit, with the jump from OUTPUT and the one from INPUT
// where asked.
std::string restore_text(const NetfilterOptions& o, bool v6, bool jump_out, bool jump_in);
// The filter's jumps and chains an iptables-save text shows.
struct Installed {
  unsigned out_jumps = 0;  // OUTPUT → PURLOW_OUT
  unsigned in_jumps = 0;   // INPUT → PURLOW_IN
  bool chains = false;     // any of the filter's chains
};
Installed installed_in(std::string_view saved);
// The iptables-restore text (for --noflush) that removes what `now` holds in
// one commit; empty when there is nothing to remove.
std::string removal_text(const Installed& now);
// Installs one family's chains in one commit: one iptables-save to see which
// jumps are there, one iptables-restore. Where the kernel has no bpf match,
// the datagram check is left to the queue (`o.datagram_check` is cleared)
// rather than filtering failing to turn on.
fw::Result<void> install_rules(NetfilterOptions& o, bool v6);
// Removes one family's jumps and chains, whatever of them is there, the same way.
fw::Result<void> remove_rules(const NetfilterOptions& o, bool v6);

class NetfilterProvider final : public Provider {
 public:
  NetfilterProvider(Filter& filter, NetfilterOptions options = {});
  ~NetfilterProvider() override;  // removes the rules and stops the threads

  // Binds the queues and subscribes to conntrack; starts the reading threads.
  fw::Result<void> open();
  void resume(FlowId flow, Verdict verdict) override;
  void apply(bool enabled) override;
  void newEpoch(uint64_t epoch) override;
  void newGeneration(uint64_t generation) override;
  void standing(FlowId flow, uint64_t epoch, std::optional<uint64_t> generation) override;
  // Removes the rules and lets every held packet through.
  void close();

  // For tests: flows whose first packet is held.
  size_t held_count() const;

 private:
  struct Pending {
    uint16_t queue = 0;
    uint32_t packet = 0;
    uint32_t mark = 0;
    Tuple tuple;
    Tuple wire;                        // as conntrack knows it: to a source route's first hop
    std::optional<std::string> token;  // the process's, as the flow names it
    bool deciding = true;             // newFlow has not returned yet
    std::optional<Verdict> early;     // a resume that came while deciding
    bool allowed_flow = false;        // a datagram of an allowed flow from another socket
    std::optional<uint64_t> socket;   // the sending socket's cookie, for a datagram
    uint64_t epoch = 0;               // the epoch its decision stands in
  };
  // Allowed datagram flows whose socket is kept. Past that the table starts
  // afresh (their next datagrams are decided again): a flood of flows to new
  // addresses holds no more.
  static constexpr size_t kMaxOwned = 16384;
  // The socket an allowed flow of datagrams belongs to, and the epoch it was allowed in.
  struct Owned {
    uint64_t cookie = 0;
    uint64_t epoch = 0;
  };
  // One queue's socket and thread. Its verdicts are gathered while it reads
  // and sent together; verdicts from other threads go out at once.
  struct Reader {
    uint16_t queue = 0;
    mnl_socket* nl = nullptr;
    std::thread thread;
    std::mutex send;             // one message at a time on the socket
    std::vector<char> verdicts;  // the reader's own, not sent yet
    SocketOwners owners;         // the reader's own
  };

  fw::Result<void> open_queue(Reader& r, bool dns);
  void read_packets(Reader& r);
  void read_conntrack();
  void handle(Reader& r, uint32_t id, uint32_t mark, bool outgoing, std::string_view ip);
  void dns(Reader& r, uint32_t id, uint32_t mark, bool outgoing, std::string_view ip);
  void packet(Reader& r, uint32_t id, uint32_t mark, std::string_view ip, bool check = false);
  // `sent_by`: the datagram's socket where the caller found it already.
  void new_connection(Reader& r, uint32_t id, uint32_t mark, const Packet& p, bool allowed_flow,
                      std::optional<SocketOwners::Socket> sent_by = std::nullopt);
  // A datagram of an allowed flow: through if its socket is the decided one
  // and the rules it was allowed by are still those in force.
  void check_socket(Reader& r, uint32_t id, uint32_t mark, const Packet& p);
  // An allowed flow of datagrams belongs to the socket it was decided for.
  void belongs(const Pending& p, Verdict v);
  Flow flow_of(const Tuple& t, std::optional<Owner> owner);
  // The process's next TCP connections to the address need not be queued;
  // with `generation`, nor need its program's other processes'.
  void approve(const Tuple& t, const std::optional<std::string>& token, uint64_t epoch,
               std::optional<uint64_t> generation) const;
  // `allowed_flow`: the packet's connection is marked allowed already.
  void verdict_into(std::vector<char>& out, uint16_t queue, uint32_t id, uint32_t mark, Verdict v, bool allowed_flow) const;
  // A verdict gathered by the reader's own thread, sent with the others it took.
  void gather(Reader& r, uint32_t id, uint32_t mark, Verdict v, bool allowed_flow = false);
  void flush(Reader& r);
  // A verdict sent at once, from any thread.
  void send_verdict(const Pending& p, Verdict v);
  struct CountCall {
    NetfilterProvider* self;
    bool closed;
  };
  static int on_counts(const nlmsghdr* nlh, void* data);
  fw::Result<void> open_conntrack();
  void counted(const Tuple& t, FlowId flow);
  // Counts the connections the kernel let through on an approval.
  void take_admitted();
  void counts(const nlmsghdr* nlh, bool closed);
  // What programs are may have changed (conntrack thread).
  void lists_changed();
  void dump_counts();
  bool counting() const;  // whether any flow is counted
  void enable_accounting();
  fw::Result<void> rules(bool on);
  void remove_all();
  void release_all();
  void wake_readers();

  Filter& filter_;
  NetfilterOptions o_;
  std::shared_ptr<ConnectRecorder> recorder_;     // none: programs found through /proc
  std::unique_ptr<FolderWatch> identities_;       // with the recorder: see identity_folders
  std::optional<std::chrono::steady_clock::time_point> lists_said_;  // conntrack thread
  std::vector<std::unique_ptr<Reader>> readers_;  // the connection queues', then the DNS queue's
  DnsQueries queries_;                            // the DNS reader's only
  mnl_socket* events_ = nullptr;
  mnl_socket* waker_ = nullptr;  // sends the readers their stop
  int stop_ = -1;  // eventfd that ends the conntrack thread
  int counting_ = -1;  // eventfd: the first flow to count since none was
  std::atomic<bool> stopping_{false};
  std::thread conntrack_;
  std::atomic<FlowId> next_{0};
  std::mutex rules_m_;   // one rule change at a time
  bool installed_ = false;

  mutable std::mutex m_;  // guards the maps below
  std::unordered_map<FlowId, Pending> held_;
  std::unordered_map<Tuple, FlowId, TupleHash> held_by_tuple_;
  CountedFlows<> counted_{kMaxOpen};  // tracked flows, for their byte counts
  std::unordered_map<Tuple, Owned, TupleHash> sockets_;  // allowed flows of datagrams
  std::atomic<uint64_t> epoch_{0};                        // the filter's current one
};

}  // namespace PurlowFilter
