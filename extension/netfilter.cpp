#include "extension/netfilter.h"

#include <libmnl/libmnl.h>
#include <sys/eventfd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/proc.h"
#include "platform/process.h"

namespace PurlowFilter {

namespace {

constexpr const char* kOut = "PURLOW_OUT";
constexpr const char* kIn = "PURLOW_IN";
// A connection's first packet on its way to the queue.
constexpr const char* kAsk = "PURLOW_ASK";
// Entered by goto: where it ends, the packet goes on in OUTPUT.
constexpr const char* kPass = "PURLOW_PASS";
// A datagram of an allowed flow on its way to the queue, to be checked for
// the socket the allowance belongs to.
constexpr const char* kCheck = "PURLOW_CHECK";
constexpr const char* kChains[] = {kOut, kIn, kAsk, kPass, kCheck};
// ICMPv6 types that pass as IPv6's own, with the only hop limit each is sent
// with: router solicitation and advertisement, neighbour solicitation and
// advertisement, redirect; multicast listener query, report, done and
// version 2 report.
constexpr std::pair<unsigned, unsigned> kIPv6Own[] = {{133, 255}, {134, 255}, {135, 255}, {136, 255}, {137, 255},
                                                      {130, 1},   {131, 1},   {132, 1},   {143, 1}};
const std::string kJumpOut = std::string("-A OUTPUT -j ") + kOut;
const std::string kJumpIn = std::string("-A INPUT -j ") + kIn;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// The lowest hop limit this machine gives its packets by default (IPv4's,
// and IPv6's on any interface: a router may set one there); 0 where none
// can be read.
unsigned default_hop_limit() {
  std::vector<std::string> files = {"/proc/sys/net/ipv4/ip_default_ttl"};
  std::error_code e;
  for (const auto& dev : std::filesystem::directory_iterator("/proc/sys/net/ipv6/conf", e))
    files.push_back(dev.path() / "hop_limit");
  unsigned lowest = 0;
  for (const auto& file : files) {
    auto text = platform::read_text(file);
    auto hops = platform::whole_number<unsigned>(text ? std::string_view(*text).substr(0, text->find('\n')) : "");
    if (hops && *hops > 0) lowest = lowest ? std::min(lowest, *hops) : *hops;
  }
  return lowest;
}

// One instruction, as the bpf match reads it.
std::string op_text(unsigned code, unsigned jt, unsigned jf, unsigned k) {
  return "," + std::to_string(code) + " " + std::to_string(jt) + " " + std::to_string(jf) + " " + std::to_string(k);
}

// Where a family's headers keep what a bare segment's test reads.
struct BareLayout {
  unsigned first_at, first_is;  // a byte that says the TCP header comes right after the IP header's fixed part
  unsigned offset_at;           // the TCP data offset
  unsigned length_at;           // the length that counts the TCP header (IPv4's total, IPv6's payload)
  unsigned bare;                // that length without options
  unsigned options_at;          // the TCP options
};

// A classic BPF program for the bpf match: whether a TCP segment carries
// nothing after its header but the options a stack puts on a bare one: none,
// or a timestamp after two NOPs. IPv4: with no IP options (version 4, a
// header of 20 bytes); IPv6: TCP right after the fixed header.
std::string header_only_bytecode(bool v6) {
  struct Op {
    unsigned code, jt, jf, k;
  };
  const BareLayout l = v6 ? BareLayout{6, 6, 52, 4, 20, 60} : BareLayout{0, 0x45, 32, 2, 40, 40};
  constexpr unsigned kTimestamp = 0x0101080a;  // NOP, NOP, kind 8, length 10
  const std::vector<Op> ops = {
      {0x30, 0, 0, l.first_at},      // a = the byte
      {0x15, 0, 13, l.first_is},     // as it must be, else no
      {0x30, 0, 0, l.offset_at},     // a = the TCP data offset
      {0x54, 0, 0, 0xf0},            // a &= 0xf0
      {0x07, 0, 0, 0},               // x = a
      {0x28, 0, 0, l.length_at},     // a = the length
      {0x15, 0, 2, l.bare},          // no options?
      {0x87, 0, 0, 0},               //   a = x
      {0x15, 5, 6, 0x50},            //   a header of 20 bytes: yes, else no
      {0x15, 0, 5, l.bare + 12},     // else 12 bytes of options, else no
      {0x87, 0, 0, 0},               //   a = x
      {0x15, 0, 3, 0x80},            //   a header of 32 bytes, else no
      {0x20, 0, 0, l.options_at},    //   a = the options' first 4 bytes
      {0x15, 0, 1, kTimestamp},      //   a timestamp's: yes, else no
      {0x06, 0, 0, 1},               {0x06, 0, 0, 0},
  };
  std::string code = std::to_string(ops.size());
  for (const Op& op : ops) code += op_text(op.code, op.jt, op.jf, op.k);
  return code;
}

// A segment that carries no data: the bpf match's exact test, or without it
// a length no longer than the headers with a timestamp.
std::vector<std::string> header_only(const NetfilterOptions& o, bool v6) {
  if (o.bpf_match) return {"-m", "bpf", "--bytecode", header_only_bytecode(v6)};
  return {"-m", "length", "--length", v6 ? "0:72" : "0:52"};
}

// An argument as iptables-restore reads it: in quotes where it holds a space.
std::string restore_word(const std::string& arg) {
  return arg.find(' ') == std::string::npos ? arg : '"' + arg + '"';
}

// The table line and the filter's chains declared: each is created, or
// emptied where it is there.
std::string declared() {
  std::string text = "*filter\n";
  for (const char* chain : kChains) text += std::string(":") + chain + " - [0:0]\n";
  return text;
}

const std::string& tool_of(const NetfilterOptions& o, bool v6) { return v6 ? o.ip6tables : o.iptables; }

// Runs TOOL-restore on `text`: one commit, which holds none of it where any line fails.
fw::Result<void> restore(const std::string& tool, std::string text) {
  platform::ProcessRequest request;
  request.argv = {tool + "-restore", "-w", "--noflush"};
  request.input = std::move(text);
  auto out = platform::runner().run(request);
  if (!out) return out.error();
  if (!out->success()) return fw::err(out->err);
  return {};
}

fw::Result<Installed> read_installed(const std::string& tool) {
  auto out = platform::runner().run({tool + "-save", "-t", "filter"});
  if (!out) return out.error();
  if (!out->success()) return fw::err("reading the rules: " + out->err);
  return installed_in(out->out);
}

}  // namespace

unsigned readers_of(const NetfilterOptions& o) {
  if (o.readers) return o.readers;
  return static_cast<unsigned>(std::clamp(get_nprocs_conf(), 1, 64));
}

uint16_t dns_queue(const NetfilterOptions& o) { return static_cast<uint16_t>(o.queue + readers_of(o)); }

std::vector<std::vector<std::string>> chain_rules(const NetfilterOptions& o, bool v6) {
  const std::string ours = hex(o.allow | o.deny);
  const std::string allow = hex(o.allow) + "/" + ours;
  const std::string deny = hex(o.deny) + "/" + ours;
  const std::string dns = std::to_string(dns_queue(o));
  // New connections spread over the connection queues by the processor that
  // sends them (spreading by flow would hash the addresses only: every
  // connection to one server would meet in one queue).
  std::vector<std::string> to_queue = {"NFQUEUE", "--queue-num", std::to_string(o.queue)};
  if (unsigned n = readers_of(o); n > 1)
    to_queue = {"NFQUEUE", "--queue-balance", std::to_string(o.queue) + ":" + std::to_string(o.queue + n - 1),
                "--queue-cpu-fanout"};
  // A packet's mark may be its program's (a program with CAP_NET_RAW sets
  // any): the filter's bits in it count only on a packet whose connection
  // the chain marked as being decided (both bits) as it went to the queue,
  // where the verdict gave the packet its mark; and, exactly the allowed mark
  // on a TCP connection's first packet from a socket the connect recorder
  // marked as an approved repeat (its check of the packet's socket says so:
  // a raw socket's packet may carry any mark).
  const std::string deciding = ours + "/" + ours;
  std::vector<std::vector<std::string>> r = {
      {"-A", kOut, "-m", "connmark", "--mark", deciding, "-m", "mark", "--mark", allow, "-g", kPass},
      {"-A", kOut, "-p", "tcp", "-m", "connmark", "--mark", deciding, "-m", "mark", "--mark", deny, "-j", "REJECT",
       "--reject-with", "tcp-reset"},
      {"-A", kOut, "-m", "connmark", "--mark", deciding, "-m", "mark", "--mark", deny, "-j", "REJECT"},
  };
  if (!o.repeat_check.empty()) {
    std::vector<std::string> repeat = {"-A", kOut, "-p", "tcp", "--syn", "-m", "mark", "--mark", hex(o.allow),
                                       "-m", "bpf", "--object-pinned", o.repeat_check, "-j"};
    r.push_back(repeat);
    r.back().insert(r.back().end(), {"CONNMARK", "--set-xmark", allow});
    r.push_back(repeat);
    r.back().push_back("RETURN");
  }
  // DNS queries, a local resolver's included, are read so that only their
  // answers are; those to a configured resolver pass on from that queue, the
  // rest are decided there, so their verdict's mark must count as well.
  r.push_back({"-A", kOut, "-p", "udp", "--dport", "53", "-j", "CONNMARK", "--set-xmark", deciding});
  r.push_back({"-A", kOut, "-p", "udp", "--dport", "53", "-j", "NFQUEUE", "--queue-num", dns, "--queue-bypass"});
  r.push_back({"-A", kOut, "-o", "lo", "-j", "RETURN"});
  // What IPv6 itself needs is never a connection: neighbour discovery and
  // routers' messages, with the hop limit of 255 a receiver wants of them
  // (so sent by no router), and multicast listener messages with their hop
  // limit of 1. Conntrack tracks none of them, so with any other hop limit,
  // which no receiver takes, they are dropped here. The rest of ICMPv6 goes
  // on as ICMP does: an echo request is decided, an error about a flow
  // conntrack tracks passes as related to it, and any other message starts
  // no connection (invalid: dropped) but a node information query, which
  // conntrack takes as new.
  if (v6)
    for (auto [type, hops] : kIPv6Own) {
      std::vector<std::string> own = {"-A", kOut, "-p", "ipv6-icmp", "-m", "icmp6", "--icmpv6-type", std::to_string(type)};
      r.push_back(own);
      r.back().insert(r.back().end(), {"-m", "hl", "--hl-eq", std::to_string(hops), "-j", "RETURN"});
      r.push_back(own);
      r.back().insert(r.back().end(), {"-j", "DROP"});
    }
  // A packet conntrack finds invalid belongs to no connection it knows, and
  // none is made for it. A stack sends such TCP segments where conntrack
  // forgot the flow or never knew it (a late reset or acknowledgement, a
  // reset in answer to a stray segment), never with data, and with no options
  // but a timestamp: those pass. Any other (a raw socket's SYN|FIN, FIN, no
  // flags, SYN|RST, data, or options of its own) is dropped.
  for (auto [mask, flags] : {std::pair{"SYN,ACK", "ACK"}, std::pair{"SYN,ACK,FIN,RST", "RST"}}) {
    r.push_back({"-A", kOut, "-p", "tcp", "--tcp-flags", mask, flags, "-m", "conntrack", "--ctstate", "INVALID"});
    auto bare = header_only(o, v6);
    r.back().insert(r.back().end(), bare.begin(), bare.end());
    r.back().insert(r.back().end(), {"-j", "RETURN"});
  }
  r.push_back({"-A", kOut, "-m", "conntrack", "--ctstate", "INVALID", "-j", "DROP"});
  // Every TCP socket's connection is decided, even where conntrack still
  // holds an allowed one over the same ends (one its peer reset).
  r.push_back({"-A", kOut, "-p", "tcp", "--syn", "-m", "conntrack", "!", "--ctstate", "INVALID,UNTRACKED", "-j", kAsk});
  // Any socket on the same ends may send a datagram: each one of an allowed
  // flow is checked for the socket that was decided.
  for (const char* datagrams : {"udp", "udplite"})
    r.push_back({"-A", kOut, "-p", datagrams, "-m", "connmark", "--mark", allow, "-j", kCheck});
  // The packets of an allowed connection after its first.
  r.push_back({"-A", kOut, "-m", "connmark", "--mark", allow, "-j", "RETURN"});
  // Whatever else starts a connection, TCP without a SYN included (a raw
  // socket's segment, which conntrack takes up mid-stream).
  r.push_back({"-A", kOut, "-m", "conntrack", "--ctstate", "NEW", "-j", kAsk});
  // A rule with no target: it records, and can change no verdict.
  if (!o.echo_record.empty())
    r.push_back({"-A", kAsk, "-p", v6 ? "ipv6-icmp" : "icmp", "-m", "bpf", "--object-pinned", o.echo_record});
  r.push_back({"-A", kAsk, "-j", "CONNMARK", "--set-xmark", deciding});
  // The queue tells a datagram to check from a first packet by the filter's
  // bits in the mark: both for one, none for the other, whatever the
  // program's own mark had.
  r.push_back({"-A", kAsk, "-j", "MARK", "--set-xmark", "0x0/" + ours});
  if (!o.datagram_check.empty())
    r.push_back({"-A", kCheck, "-m", "bpf", "--object-pinned", o.datagram_check, "-j", "RETURN"});
  r.push_back({"-A", kCheck, "-j", "MARK", "--set-xmark", ours + "/" + ours});
  for (const char* chain : {kAsk, kCheck}) {
    r.push_back({"-A", chain, "-j"});
    r.back().insert(r.back().end(), to_queue.begin(), to_queue.end());
    r.back().push_back("--queue-bypass");
  }
  // Answers only on flows this machine opened: nothing unsolicited.
  r.push_back({"-A", kIn, "-p", "udp", "--sport", "53", "-m", "conntrack", "--ctstate", "ESTABLISHED", "-j", "NFQUEUE",
               "--queue-num", dns, "--queue-bypass"});
  // Allowed: later packets pass on the connection's mark; this one leaves
  // with its own.
  r.push_back({"-A", kPass, "-j", "CONNMARK", "--set-xmark", allow});
  r.push_back({"-A", kPass, "-j", "MARK", "--set-xmark", "0x0/" + ours});
  return r;
}

// Declaring a chain that exists empties it, and the whole text is one
// commit: the old rules hold until the new ones are complete.
std::string restore_text(const NetfilterOptions& o, bool v6, bool jump_out, bool jump_in) {
  std::string text = declared();
  for (const auto& rule : chain_rules(o, v6)) {
    for (size_t i = 0; i < rule.size(); ++i) text += (i ? " " : "") + restore_word(rule[i]);
    text += '\n';
  }
  if (jump_out) text += std::string("-I OUTPUT 1 -j ") + kOut + "\n";
  if (jump_in) text += std::string("-I INPUT 1 -j ") + kIn + "\n";
  return text + "COMMIT\n";
}

Installed installed_in(std::string_view saved) {
  Installed now;
  while (!saved.empty()) {
    size_t eol = std::min(saved.find('\n'), saved.size());
    std::string_view line = saved.substr(0, eol);
    saved.remove_prefix(std::min(eol + 1, saved.size()));
    now.out_jumps += line == kJumpOut;
    now.in_jumps += line == kJumpIn;
    for (const char* chain : kChains)
      now.chains = now.chains || (line.starts_with(':') && line.substr(1).starts_with(std::string(chain) + " "));
  }
  return now;
}

// The chains are declared first, so that those missing are there to be
// deleted and those there hold no jump to one another.
std::string removal_text(const Installed& now) {
  if (!now.chains && !now.out_jumps && !now.in_jumps) return "";
  std::string text = declared();
  for (unsigned i = 0; i < now.out_jumps; ++i) text += std::string("-D OUTPUT -j ") + kOut + "\n";
  for (unsigned i = 0; i < now.in_jumps; ++i) text += std::string("-D INPUT -j ") + kIn + "\n";
  for (const char* chain : kChains) text += std::string("-X ") + chain + "\n";
  return text + "COMMIT\n";
}

fw::Result<void> install_rules(NetfilterOptions& o, bool v6) {
  const std::string& tool = tool_of(o, v6);
  auto now = read_installed(tool);
  if (!now) return fw::err("installing the rules: " + now.error().message);
  auto text = [&] { return restore_text(o, v6, now->out_jumps == 0, now->in_jumps == 0); };
  auto done = restore(tool, text());
  if (!done && o.bpf_match) {
    std::fprintf(stderr,
                 "Purlow filter: datagrams are checked and repeats decided in the queue, and an invalid segment is "
                 "let go by its length, and pings from raw sockets found through /proc, the kernel's bpf match failed (%s)\n",
                 done.error().message.c_str());
    o.datagram_check.clear();
    o.repeat_check.clear();
    o.echo_record.clear();
    o.bpf_match = false;
    done = restore(tool, text());
  }
  if (!done) return fw::err("installing the rules: " + done.error().message);
  return {};
}

fw::Result<void> remove_rules(const NetfilterOptions& o, bool v6) {
  const std::string& tool = tool_of(o, v6);
  auto now = read_installed(tool);
  if (!now) return now.error();
  std::string text = removal_text(*now);
  if (text.empty()) return {};
  return restore(tool, std::move(text));
}

NetfilterProvider::NetfilterProvider(Filter& filter, NetfilterOptions options) : filter_(filter), o_(std::move(options)) {
  o_.readers = readers_of(o_);
}

NetfilterProvider::~NetfilterProvider() {
  close();
  if (stop_ >= 0) {
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
  }
  if (waker_) wake_readers();
  for (auto& r : readers_)
    if (r->thread.joinable()) r->thread.join();
  if (conntrack_.joinable()) conntrack_.join();
  for (auto& r : readers_)
    if (r->nl) mnl_socket_close(r->nl);
  if (events_) mnl_socket_close(events_);
  if (waker_) mnl_socket_close(waker_);
  if (stop_ >= 0) ::close(stop_);
  if (counting_ >= 0) ::close(counting_);
}

// A reader sleeps in its receive: a message from this program to its socket
// wakes it to see that it is to stop. Sent blocking: where a reader's socket
// is full, the message waits until the reader has made room.
void NetfilterProvider::wake_readers() {
  stopping_ = true;
  for (auto& r : readers_) {
    if (!r->thread.joinable()) continue;
    nlmsghdr wake{};
    wake.nlmsg_len = sizeof wake;
    wake.nlmsg_type = NLMSG_NOOP;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = mnl_socket_get_portid(r->nl);
    ::sendto(mnl_socket_get_fd(waker_), &wake, sizeof wake, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
}

fw::Result<void> NetfilterProvider::open() {
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  counting_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  waker_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (stop_ < 0 || counting_ < 0 || !waker_ || mnl_socket_bind(waker_, 0, MNL_SOCKET_AUTOPID) < 0)
    return fw::err(std::string("opening the netfilter queue: ") + std::strerror(errno));
  // Read once: a query that leaves with less may not reach its resolver.
  queries_ = DnsQueries(default_hop_limit());
  if (o_.executed) {
    if (auto started = ConnectRecorder::start(o_.executed, o_.allow)) {
      recorder_ = std::move(*started);
      identities_ = std::make_unique<FolderWatch>(o_.identity_folders);
      o_.repeat_check = recorder_->repeat_check();
      o_.datagram_check = recorder_->datagram_check();
      o_.echo_record = recorder_->echo_record();
    }
    else
      std::fprintf(stderr, "Purlow filter: finding programs through /proc (%s)\n", started.error().message.c_str());
  }
  for (unsigned i = 0; i <= o_.readers; ++i) {
    auto& r = *readers_.emplace_back(std::make_unique<Reader>());
    r.queue = static_cast<uint16_t>(o_.queue + i);
    if (auto opened = open_queue(r, i == o_.readers); !opened) return opened;
    if (recorder_) r.owners.use(recorder_);
  }
  if (auto r = open_conntrack(); !r) return r;
  {
    // Rules a run that ended without removing them left behind would send
    // packets to these queues even while filtering is off.
    std::lock_guard lock(rules_m_);
    remove_all();
  }
  for (auto& r : readers_) r->thread = std::thread([this, &r = *r] { read_packets(r); });
  conntrack_ = std::thread([this] { read_conntrack(); });
  return {};
}

void NetfilterProvider::newEpoch(uint64_t epoch) {
  epoch_ = epoch;
  if (recorder_) recorder_->set_epoch(epoch);
}

void NetfilterProvider::newGeneration(uint64_t generation) {
  if (recorder_) recorder_->set_generation(generation);
}

void NetfilterProvider::apply(bool enabled) {
  if (auto r = rules(enabled); !r) std::fprintf(stderr, "Purlow filter: %s\n", r.error().message.c_str());
  if (!enabled) release_all();
}

void NetfilterProvider::close() {
  (void)rules(false);
  release_all();
}

void NetfilterProvider::release_all() {
  std::vector<Pending> all;
  {
    std::lock_guard lock(m_);
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->second.deciding) {
        it->second.early = Verdict::allow;
        ++it;
        continue;
      }
      all.push_back(it->second);
      it = held_.erase(it);
    }
    held_by_tuple_.clear();
  }
  for (const Pending& p : all) send_verdict(p, Verdict::allow);
}

// Removes the chains of both families, whatever of them is there.
void NetfilterProvider::remove_all() {
  for (bool v6 : {false, true})
    if (auto removed = remove_rules(o_, v6); !removed)
      std::fprintf(stderr, "Purlow filter: removing the rules: %s\n", removed.error().message.c_str());
}

// Installs the chains, or fills them anew when they are there: in one commit
// per family, so turning filtering on while it is on never lets a connection
// through undecided. A jump is added only when missing (a firewall tool may
// have flushed OUTPUT and INPUT).
fw::Result<void> NetfilterProvider::rules(bool on) {
  std::lock_guard lock(rules_m_);
  if (!on) {
    if (installed_) remove_all();
    installed_ = false;
    return {};
  }
  for (bool v6 : {false, true})
    if (auto installed = install_rules(o_, v6); !installed) {
      remove_all();
      installed_ = false;
      return installed;
    }
  installed_ = true;
  // The rules could not check a repeat's socket: none may pass on its mark.
  if (recorder_ && o_.repeat_check.empty()) recorder_->end_repeats();
  enable_accounting();
  return {};
}

}  // namespace PurlowFilter
