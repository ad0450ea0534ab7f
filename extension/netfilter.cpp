#include "extension/netfilter.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace PurlowFilter {

namespace {

constexpr const char* kOut = "PURLOW_OUT";
constexpr const char* kIn = "PURLOW_IN";
constexpr uint32_t kQueueLength = 8192;
// Enough for the IP header, any chain of IPv6 extension headers a sender may
// add, and the transport header: whole packets up to 64 KiB.
constexpr uint32_t kHeaderCopy = 0xffff;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// Sends one configuration message and waits for the kernel's answer.
fw::Result<void> configure(mnl_socket* nl, nlmsghdr* nlh, const char* what) {
  nlh->nlmsg_flags |= NLM_F_ACK;
  nlh->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) < 0) return fw::err(std::string(what) + ": " + std::strerror(errno));
  char buf[MNL_SOCKET_BUFFER_SIZE];
  ssize_t n = mnl_socket_recvfrom(nl, buf, sizeof buf);
  if (n < 0) return fw::err(std::string(what) + ": " + std::strerror(errno));
  if (mnl_cb_run(buf, static_cast<size_t>(n), nlh->nlmsg_seq, mnl_socket_get_portid(nl), nullptr, nullptr) < 0)
    return fw::err(std::string(what) + ": " + std::strerror(errno));
  return {};
}

// Binds one queue. Each flag goes in a message of its own: the kernel refuses
// some combinations in one message.
fw::Result<void> bind_queue(mnl_socket* nl, uint16_t queue, uint32_t copy, std::initializer_list<uint32_t> flags) {
  char buf[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* nlh = nfq_nlmsg_put(buf, NFQNL_MSG_CONFIG, queue);
  nfq_nlmsg_cfg_put_cmd(nlh, AF_INET, NFQNL_CFG_CMD_BIND);
  if (auto r = configure(nl, nlh, "binding the queue"); !r) return r;
  nlh = nfq_nlmsg_put(buf, NFQNL_MSG_CONFIG, queue);
  nfq_nlmsg_cfg_put_params(nlh, NFQNL_COPY_PACKET, static_cast<int>(copy));
  if (auto r = configure(nl, nlh, "setting the copy range"); !r) return r;
  nlh = nfq_nlmsg_put(buf, NFQNL_MSG_CONFIG, queue);
  nfq_nlmsg_cfg_put_qmaxlen(nlh, kQueueLength);
  if (auto r = configure(nl, nlh, "setting the queue length"); !r) return r;
  for (uint32_t flag : flags) {
    nlh = nfq_nlmsg_put(buf, NFQNL_MSG_CONFIG, queue);
    mnl_attr_put_u32(nlh, NFQA_CFG_FLAGS, htonl(flag));
    mnl_attr_put_u32(nlh, NFQA_CFG_MASK, htonl(flag));
    if (auto r = configure(nl, nlh, "setting a queue flag"); !r) return r;
  }
  return {};
}

struct Queued {
  uint16_t queue = 0;
  uint32_t id = 0;
  uint32_t mark = 0;
  bool outgoing = false;
  std::string_view payload;
};

int on_message(const nlmsghdr* nlh, void* data) {
  nlattr* attr[NFQA_MAX + 1] = {};
  if (nfq_nlmsg_parse(nlh, attr) < 0 || !attr[NFQA_PACKET_HDR]) return MNL_CB_OK;
  auto* q = static_cast<std::vector<Queued>*>(data);
  auto* nfg = static_cast<nfgenmsg*>(mnl_nlmsg_get_payload(nlh));
  auto* ph = static_cast<nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attr[NFQA_PACKET_HDR]));
  Queued p;
  p.queue = ntohs(nfg->res_id);
  p.id = ntohl(ph->packet_id);
  p.outgoing = ph->hook == NF_INET_LOCAL_OUT;
  if (attr[NFQA_MARK]) p.mark = ntohl(mnl_attr_get_u32(attr[NFQA_MARK]));
  if (attr[NFQA_PAYLOAD])
    p.payload = std::string_view(static_cast<const char*>(mnl_attr_get_payload(attr[NFQA_PAYLOAD])),
                                 mnl_attr_get_payload_len(attr[NFQA_PAYLOAD]));
  q->push_back(p);
  return MNL_CB_OK;
}

}  // namespace

std::vector<std::vector<std::string>> chain_rules(const NetfilterOptions& o, bool v6) {
  const std::string allow = hex(o.allow) + "/" + hex(o.allow | o.deny);
  const std::string deny = hex(o.deny) + "/" + hex(o.allow | o.deny);
  const std::string queue = std::to_string(o.queue), dns = std::to_string(o.queue + 1);
  std::vector<std::vector<std::string>> r = {
      {"-A", kOut, "-p", "tcp", "-m", "mark", "--mark", deny, "-j", "REJECT", "--reject-with", "tcp-reset"},
      {"-A", kOut, "-m", "mark", "--mark", deny, "-j", "REJECT"},
      {"-A", kOut, "-m", "mark", "--mark", allow, "-j", "CONNMARK", "--set-xmark", allow},
      {"-A", kOut, "-m", "mark", "--mark", allow, "-j", "RETURN"},
  };
  // DNS queries, a local resolver's included, are read so that only their
  // answers are; they pass on from that queue.
  r.push_back({"-A", kOut, "-p", "udp", "--dport", "53", "-j", "NFQUEUE", "--queue-num", dns, "--queue-bypass"});
  r.push_back({"-A", kOut, "-o", "lo", "-j", "RETURN"});
  r.push_back({"-A", kOut, "-m", "connmark", "--mark", allow, "-j", "RETURN"});
  // Neighbour discovery and the like are the network's own, never a connection.
  if (v6) r.push_back({"-A", kOut, "-p", "ipv6-icmp", "-j", "RETURN"});
  for (auto& q : std::vector<std::vector<std::string>>{
           {"-A", kOut, "-p", "tcp", "--syn", "-m", "conntrack", "--ctstate", "NEW"},
           {"-A", kOut, "!", "-p", "tcp", "-m", "conntrack", "--ctstate", "NEW"},
           // Answers only on flows this machine opened: nothing unsolicited.
           {"-A", kIn, "-p", "udp", "--sport", "53", "-m", "conntrack", "--ctstate", "ESTABLISHED"}}) {
    bool answers = q[1] == kIn;
    q.insert(q.end(), {"-j", "NFQUEUE", "--queue-num", answers ? dns : queue, "--queue-bypass"});
    r.push_back(std::move(q));
  }
  return r;
}

// Declaring a chain that exists empties it, and the whole text is one
// commit: the old rules hold until the new ones are complete.
std::string restore_text(const NetfilterOptions& o, bool v6, bool jump_out, bool jump_in) {
  std::string text = std::string("*filter\n:") + kOut + " - [0:0]\n:" + kIn + " - [0:0]\n";
  for (const auto& rule : chain_rules(o, v6)) {
    for (size_t i = 0; i < rule.size(); ++i) text += (i ? " " : "") + rule[i];
    text += '\n';
  }
  if (jump_out) text += std::string("-I OUTPUT 1 -j ") + kOut + "\n";
  if (jump_in) text += std::string("-I INPUT 1 -j ") + kIn + "\n";
  return text + "COMMIT\n";
}

std::vector<std::vector<std::string>> remove_rules(bool) {
  return {{"-D", "OUTPUT", "-j", kOut}, {"-D", "INPUT", "-j", kIn}, {"-F", kOut},
          {"-X", kOut},                  {"-F", kIn},                {"-X", kIn}};
}

NetfilterProvider::NetfilterProvider(Filter& filter, NetfilterOptions options) : filter_(filter), o_(std::move(options)) {}

NetfilterProvider::~NetfilterProvider() {
  close();
  if (stop_ >= 0) {
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
  }
  if (packets_.joinable()) packets_.join();
  if (conntrack_.joinable()) conntrack_.join();
  if (queue_) mnl_socket_close(queue_);
  if (events_) mnl_socket_close(events_);
  if (stop_ >= 0) ::close(stop_);
}

fw::Result<void> NetfilterProvider::open() {
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  queue_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (stop_ < 0 || !queue_ || mnl_socket_bind(queue_, 0, MNL_SOCKET_AUTOPID) < 0)
    return fw::err(std::string("opening the netfilter queue: ") + std::strerror(errno));
  int on = 1;
  mnl_socket_setsockopt(queue_, NETLINK_NO_ENOBUFS, &on, sizeof on);
  int size = 8 << 20;
  setsockopt(mnl_socket_get_fd(queue_), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  if (auto r = bind_queue(queue_, o_.queue, kHeaderCopy, {NFQA_CFG_F_GSO}); !r) return r;
  if (auto r = bind_queue(queue_, o_.queue + 1, 0xffff, {NFQA_CFG_F_GSO, NFQA_CFG_F_FAIL_OPEN}); !r) return r;
  if (auto r = open_conntrack(); !r) return r;
  if (o_.bpf) {
    if (auto recorder = ConnectRecorder::start())
      owners_.use(std::move(*recorder));
    else
      std::fprintf(stderr, "Purlow filter: finding programs through /proc (%s)\n", recorder.error().message.c_str());
  }
  {
    // Rules a run that ended without removing them left behind would send
    // packets to these queues even while filtering is off.
    std::lock_guard lock(rules_m_);
    remove_all();
  }
  packets_ = std::thread([this] { read_packets(); });
  conntrack_ = std::thread([this] { read_conntrack(); });
  return {};
}

void NetfilterProvider::read_packets() {
  std::vector<char> buf(0xffff + MNL_SOCKET_BUFFER_SIZE);
  std::vector<Queued> batch;
  pollfd fds[2] = {{mnl_socket_get_fd(queue_), POLLIN, 0}, {stop_, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    ssize_t n = ::recv(fds[0].fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0) continue;  // ENOBUFS and the like: the kernel let those packets pass or dropped them
    batch.clear();
    mnl_cb_run(buf.data(), static_cast<size_t>(n), 0, 0, on_message, &batch);
    for (const Queued& q : batch) {
      if (q.queue == o_.queue)
        packet(q.queue, q.id, q.mark, q.payload);
      else
        dns(q.queue, q.id, q.outgoing, q.payload);
    }
  }
}

// A DNS query going out or an answer coming in: read, always let through.
void NetfilterProvider::dns(uint16_t queue, uint32_t id, bool outgoing, std::string_view ip) {
  auto p = parse_packet(ip);
  if (p && p->tuple.protocol == IPPROTO_UDP) {
    if (outgoing)
      queries_.sent(p->tuple, p->payload);
    else if (queries_.answers(p->tuple, p->payload))
      filter_.inbound(p->payload);
  }
  send_verdict(queue, id, 0, Verdict::inspect);
}

void NetfilterProvider::packet(uint16_t queue, uint32_t id, uint32_t mark, std::string_view ip) {
  auto p = parse_packet(ip);
  if (!p || p->opaque) {
    // Without its ports the packet's socket and program cannot be found: a
    // program must not slip past its rules by hiding them.
    send_verdict(queue, id, mark, Verdict::drop);
    return;
  }
  {
    std::lock_guard lock(m_);
    if (held_by_tuple_.contains(p->tuple)) {
      // A retransmission of a held connection's first packet: the held one answers for it.
      std::lock_guard send(send_);
      char b[MNL_SOCKET_BUFFER_SIZE];
      nlmsghdr* nlh = nfq_nlmsg_put(b, NFQNL_MSG_VERDICT, queue);
      nfq_nlmsg_verdict_put(nlh, static_cast<int>(id), NF_DROP);
      mnl_socket_sendto(queue_, nlh, nlh->nlmsg_len);
      return;
    }
  }
  new_connection(queue, id, mark, *p);
}

void NetfilterProvider::new_connection(uint16_t queue, uint32_t id, uint32_t mark, const Packet& p) {
  Flow f;
  f.id = ++next_;
  f.protocol = p.tuple.protocol;
  f.remote = Endpoint{address_text(p.tuple.family, p.tuple.remote), std::to_string(p.tuple.remote_port)};
  f.token = owners_.token(p.tuple);
  {
    std::lock_guard lock(m_);
    held_[f.id] = Pending{queue, id, mark, p.tuple, true, std::nullopt};
  }
  Verdict v = filter_.newFlow(f);
  {
    std::lock_guard lock(m_);
    auto it = held_.find(f.id);
    if (v == Verdict::pause && !it->second.early) {
      it->second.deciding = false;
      held_by_tuple_[p.tuple] = f.id;
      return;
    }
    if (v == Verdict::pause) v = *it->second.early;
    held_.erase(it);
  }
  send_verdict(queue, id, mark, v);
  if (v == Verdict::track) counted(p.tuple, f.id);
}

void NetfilterProvider::resume(FlowId flow, Verdict verdict) {
  Pending p;
  {
    std::lock_guard lock(m_);
    auto it = held_.find(flow);
    if (it == held_.end()) return;
    if (it->second.deciding) {
      it->second.early = verdict;
      return;
    }
    p = it->second;
    held_by_tuple_.erase(p.tuple);
    held_.erase(it);
  }
  send_verdict(p.queue, p.packet, p.mark, verdict);
  if (verdict == Verdict::track) counted(p.tuple, flow);
}

// Allowed and refused packets go through the chain again with their mark:
// the chain then marks the connection or rejects the packet.
void NetfilterProvider::send_verdict(uint16_t queue, uint32_t id, uint32_t mark, Verdict v) {
  char buf[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* nlh = nfq_nlmsg_put(buf, NFQNL_MSG_VERDICT, queue);
  if (queue != o_.queue) {
    nfq_nlmsg_verdict_put(nlh, static_cast<int>(id), NF_ACCEPT);
  } else {
    nfq_nlmsg_verdict_put(nlh, static_cast<int>(id), NF_REPEAT);
    uint32_t ours = v == Verdict::drop ? o_.deny : o_.allow;
    nfq_nlmsg_verdict_put_mark(nlh, (mark & ~(o_.allow | o_.deny)) | ours);
  }
  std::lock_guard lock(send_);
  mnl_socket_sendto(queue_, nlh, nlh->nlmsg_len);
}

size_t NetfilterProvider::held_count() const {
  std::lock_guard lock(m_);
  return held_by_tuple_.size();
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
  if (!queue_) return;
  for (const Pending& p : all) send_verdict(p.queue, p.packet, p.mark, Verdict::allow);
}

// Removes the chains of both families; parts that are not there fail quietly.
void NetfilterProvider::remove_all() {
  for (bool v6 : {false, true})
    for (auto args : remove_rules(v6)) {
      args.insert(args.begin(), {v6 ? o_.ip6tables : o_.iptables, "-w"});
      (void)platform::runner().run(args);
    }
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
  for (bool v6 : {false, true}) {
    const std::string& tool = v6 ? o_.ip6tables : o_.iptables;
    auto missing = [&](const char* from, const char* chain) {
      auto found = platform::runner().run({tool, "-w", "-C", from, "-j", chain});
      return !found || !found->success();
    };
    platform::ProcessRequest restore;
    restore.argv = {tool + "-restore", "-w", "--noflush"};
    restore.input = restore_text(o_, v6, missing("OUTPUT", kOut), missing("INPUT", kIn));
    auto out = platform::runner().run(restore);
    if (!out || !out->success()) {
      std::string why = out ? out->err : out.error().message;
      remove_all();
      installed_ = false;
      return fw::err("installing the rules: " + why);
    }
  }
  installed_ = true;
  enable_accounting();
  return {};
}

}  // namespace PurlowFilter
