// The queue readers: each takes the packets waiting on its queue in one
// receive, decides them, and answers them in one message.
#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <sched.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>

#include "extension/netfilter.h"

namespace PurlowFilter {

namespace {

constexpr uint32_t kQueueLength = 8192;
// Enough for the IP header, any chain of IPv6 extension headers a sender may
// add, and the transport header: whole packets up to 64 KiB.
constexpr uint32_t kHeaderCopy = 0xffff;
constexpr unsigned kBatch = 16;                   // packets taken in one receive
constexpr size_t kSlot = kHeaderCopy + 4096;      // one queued packet with its attributes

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
fw::Result<void> bind_queue(mnl_socket* nl, uint16_t queue, std::initializer_list<uint32_t> flags) {
  char buf[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* nlh = nfq_nlmsg_put(buf, NFQNL_MSG_CONFIG, queue);
  nfq_nlmsg_cfg_put_cmd(nlh, AF_INET, NFQNL_CFG_CMD_BIND);
  if (auto r = configure(nl, nlh, "binding the queue"); !r) return r;
  nlh = nfq_nlmsg_put(buf, NFQNL_MSG_CONFIG, queue);
  nfq_nlmsg_cfg_put_params(nlh, NFQNL_COPY_PACKET, static_cast<int>(kHeaderCopy));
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
  uint32_t id = 0;
  uint32_t mark = 0;
  bool outgoing = false;
  std::string_view payload;
};

int on_message(const nlmsghdr* nlh, void* data) {
  nlattr* attr[NFQA_MAX + 1] = {};
  if (nfq_nlmsg_parse(nlh, attr) < 0 || !attr[NFQA_PACKET_HDR]) return MNL_CB_OK;
  auto* ph = static_cast<nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attr[NFQA_PACKET_HDR]));
  Queued& p = *static_cast<Queued*>(data);
  p.id = ntohl(ph->packet_id);
  p.outgoing = ph->hook == NF_INET_LOCAL_OUT;
  if (attr[NFQA_MARK]) p.mark = ntohl(mnl_attr_get_u32(attr[NFQA_MARK]));
  if (attr[NFQA_PAYLOAD])
    p.payload = std::string_view(static_cast<const char*>(mnl_attr_get_payload(attr[NFQA_PAYLOAD])),
                                 mnl_attr_get_payload_len(attr[NFQA_PAYLOAD]));
  return MNL_CB_STOP;  // one packet per message
}

// Appends one verdict message.
void put_verdict(std::vector<char>& out, uint16_t queue, uint32_t id, int verdict, std::optional<uint32_t> mark) {
  alignas(nlmsghdr) char buf[128];
  nlmsghdr* nlh = nfq_nlmsg_put(buf, NFQNL_MSG_VERDICT, queue);
  nfq_nlmsg_verdict_put(nlh, static_cast<int>(id), verdict);
  if (mark) nfq_nlmsg_verdict_put_mark(nlh, *mark);
  out.insert(out.end(), buf, buf + nlh->nlmsg_len);
}

// A connection queue gets the packets sent on the processors whose number
// leaves its index modulo the number of queues: its reader runs there, so a
// connecting program and its reader hand over on one processor, without
// waking another.
void keep_to_processors(unsigned index, unsigned queues) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned cpu = index; cpu < CPU_SETSIZE; cpu += queues) CPU_SET(cpu, &set);
  (void)sched_setaffinity(0, sizeof set, &set);  // where it can't, it runs anywhere
}

}  // namespace

fw::Result<void> NetfilterProvider::open_queue(Reader& r, bool dns) {
  r.nl = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (!r.nl || mnl_socket_bind(r.nl, 0, MNL_SOCKET_AUTOPID) < 0)
    return fw::err(std::string("opening the netfilter queue: ") + std::strerror(errno));
  int on = 1;
  mnl_socket_setsockopt(r.nl, NETLINK_NO_ENOBUFS, &on, sizeof on);
  int size = (dns ? 8 : 2) << 20;  // a burst of a few thousand packets
  setsockopt(mnl_socket_get_fd(r.nl), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  // No queue fails open: the DNS queue decides what goes to a port 53 other
  // than the resolvers', and a flood must not carry it past.
  return bind_queue(r.nl, r.queue, {NFQA_CFG_F_GSO});
}

void NetfilterProvider::read_packets(Reader& r) {
  if (r.queue != dns_queue(o_) && o_.readers > 1) keep_to_processors(r.queue - o_.queue, o_.readers);
  // Left uninitialised: its pages become resident only as far as packets reach.
  auto buf = std::make_unique_for_overwrite<char[]>(kBatch * kSlot);
  std::array<iovec, kBatch> iov{};
  std::array<mmsghdr, kBatch> msgs{};
  for (unsigned i = 0; i < kBatch; ++i) {
    iov[i] = {buf.get() + i * kSlot, kSlot};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  std::array<sockaddr_nl, kBatch> from{};
  const int fd = mnl_socket_get_fd(r.nl);
  while (true) {
    for (unsigned i = 0; i < kBatch; ++i) {
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    // Waits for the first packet, then takes what else is there.
    int n = ::recvmmsg(fd, msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
    for (int i = 0; i < n; ++i) {
      if (from[i].nl_pid != 0) {  // not the kernel's: the stop signal, or a stray
        if (stopping_) return;
        continue;
      }
      Queued q;
      mnl_cb_run(buf.get() + i * kSlot, msgs[i].msg_len, 0, 0, on_message, &q);
      if (q.id) handle(r, q.id, q.mark, q.outgoing, q.payload);
    }
    flush(r);
    // n < 0: ENOBUFS and the like; the kernel let those packets pass or dropped them.
  }
}

void NetfilterProvider::handle(Reader& r, uint32_t id, uint32_t mark, bool outgoing, std::string_view ip) {
  const uint32_t ours = o_.allow | o_.deny;
  if (r.queue == dns_queue(o_))
    dns(r, id, mark, outgoing, ip);
  else
    packet(r, id, mark & ~ours, ip, (mark & ours) == ours);
}

// A DNS query to a configured resolver or an answer coming in: read, let
// through. Anything else sent to a port 53 is a flow like any other.
void NetfilterProvider::dns(Reader& r, uint32_t id, uint32_t mark, bool outgoing, std::string_view ip) {
  auto p = parse_packet(ip);
  bool udp = p && !p->opaque && p->tuple.protocol == IPPROTO_UDP;
  if (outgoing && !(udp && filter_.resolver(address_text(p->tuple.family, p->tuple.remote))))
    return packet(r, id, mark, ip);
  if (udp && outgoing) queries_.sent(p->tuple, p->payload, hop_limit(ip));
  if (udp && !outgoing) {
    auto taught = queries_.answer(p->tuple, p->payload);
    if (taught.kind == DnsQueries::Taught::teach) filter_.learn(std::move(taught.addresses));
    if (taught.kind == DnsQueries::Taught::take_back) filter_.unlearn(std::move(taught.addresses));
  }
  gather(r, id, 0, Verdict::inspect);
}

void NetfilterProvider::packet(Reader& r, uint32_t id, uint32_t mark, std::string_view ip, bool check) {
  auto p = parse_packet(ip);
  if (!p || p->opaque) {
    // Without its ports the packet's socket and program cannot be found: a
    // program must not slip past its rules by hiding them.
    gather(r, id, mark, Verdict::drop, check);
    return;
  }
  {
    std::lock_guard lock(m_);
    if (held_by_tuple_.contains(p->tuple)) {
      // A retransmission of a held connection's first packet: the held one answers for it.
      put_verdict(r.verdicts, r.queue, id, NF_DROP, std::nullopt);
      return;
    }
  }
  if (check) return check_socket(r, id, mark, *p);
  new_connection(r, id, mark, *p, false);
}

// The datagram's socket: the decided one, or one another program bound to
// the same local port since.
void NetfilterProvider::check_socket(Reader& r, uint32_t id, uint32_t mark, const Packet& p) {
  auto sent_by = r.owners.sender(p.tuple);
  bool decided = false;
  if (sent_by) {
    std::lock_guard lock(m_);
    auto it = sockets_.find(p.tuple);
    decided = it != sockets_.end() && it->second.cookie == sent_by->cookie && it->second.epoch == epoch_.load();
  }
  if (decided) return gather(r, id, mark, Verdict::allow, true);
  new_connection(r, id, mark, p, true, sent_by);
}

void NetfilterProvider::belongs(const Pending& p, Verdict v) {
  if (!p.socket || (v != Verdict::allow && v != Verdict::track)) return;
  if (recorder_) recorder_->allow_datagrams(*p.socket, p.tuple, p.epoch);
  std::lock_guard lock(m_);
  if (sockets_.size() >= kMaxOwned) sockets_.clear();  // their datagrams are decided again
  sockets_[p.tuple] = Owned{*p.socket, p.epoch};
}

Flow NetfilterProvider::flow_of(const Tuple& t, std::optional<Owner> owner) {
  Flow f;
  f.id = ++next_;
  f.protocol = t.protocol;
  f.remote = Endpoint{address_text(t.family, t.remote), std::to_string(t.remote_port)};
  if (owner) {
    f.token = std::move(owner->token);
    f.uid = owner->uid;
    f.egid = owner->egid;
  }
  return f;
}

void NetfilterProvider::new_connection(Reader& r, uint32_t id, uint32_t mark, const Packet& p, bool allowed_flow,
                                       std::optional<SocketOwners::Socket> sent_by) {
  // A datagram flow belongs to its socket (see belongs): found once, for the
  // owner too.
  if (!sent_by && udp_like(p.tuple.protocol)) sent_by = r.owners.socket(p.tuple);
  Flow f = flow_of(p.tuple, r.owners.owner(p.tuple, sent_by));
  // Taken before the decision: rules that change meanwhile make its next
  // datagram decided again.
  Pending pending{r.queue, id, mark, p.tuple, wire_tuple(p), f.token, true, std::nullopt, allowed_flow, std::nullopt,
                  epoch_.load()};
  if (sent_by) pending.socket = sent_by->cookie;
  {
    std::lock_guard lock(m_);
    held_[f.id] = pending;
  }
  FlowVerdict decided = filter_.decideFlow(f);
  Verdict v = decided.verdict;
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
  if (v == Verdict::track) counted(wire_tuple(p), f.id);
  if (decided.epoch) pending.epoch = *decided.epoch;
  belongs(pending, v);
  if (decided.epoch) approve(p.tuple, f.token, *decided.epoch, decided.generation);
  gather(r, id, mark, v, allowed_flow);
}

void NetfilterProvider::approve(const Tuple& t, const std::optional<std::string>& token, uint64_t epoch,
                                std::optional<uint64_t> generation) const {
  if (recorder_ && token && t.protocol == IPPROTO_TCP) recorder_->approve(*token, t, epoch, generation);
}

void NetfilterProvider::standing(FlowId flow, uint64_t epoch, std::optional<uint64_t> generation) {
  Pending p;
  {
    std::lock_guard lock(m_);
    auto it = held_.find(flow);
    if (it == held_.end()) return;
    it->second.epoch = epoch;
    p = it->second;
  }
  approve(p.tuple, p.token, epoch, generation);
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
  // Counted first: a short connection may be over before the send returns.
  if (verdict == Verdict::track) counted(p.wire, flow);
  belongs(p, verdict);
  send_verdict(p, verdict);
}

// Allowed and refused packets go through the chain again with their mark:
// the chain then marks the connection or rejects the packet. A datagram of a
// connection marked allowed already is let go or dropped here.
void NetfilterProvider::verdict_into(std::vector<char>& out, uint16_t queue, uint32_t id, uint32_t mark, Verdict v,
                                     bool allowed_flow) const {
  if (v == Verdict::inspect) return put_verdict(out, queue, id, NF_ACCEPT, std::nullopt);
  if (allowed_flow) return put_verdict(out, queue, id, v == Verdict::drop ? NF_DROP : NF_ACCEPT, mark);
  uint32_t ours = v == Verdict::drop ? o_.deny : o_.allow;
  put_verdict(out, queue, id, NF_REPEAT, (mark & ~(o_.allow | o_.deny)) | ours);
}

void NetfilterProvider::gather(Reader& r, uint32_t id, uint32_t mark, Verdict v, bool allowed_flow) {
  verdict_into(r.verdicts, r.queue, id, mark, v, allowed_flow);
}

void NetfilterProvider::flush(Reader& r) {
  std::lock_guard lock(r.send);
  if (r.verdicts.empty()) return;
  mnl_socket_sendto(r.nl, r.verdicts.data(), r.verdicts.size());
  r.verdicts.clear();
}

// From a thread other than the queue's reader: the reader's gathered
// verdicts are its own; the socket is shared under its lock.
void NetfilterProvider::send_verdict(const Pending& p, Verdict v) {
  Reader& r = *readers_.at(p.queue - o_.queue);
  std::vector<char> one;
  verdict_into(one, p.queue, p.packet, p.mark, v, p.allowed_flow);
  std::lock_guard lock(r.send);
  mnl_socket_sendto(r.nl, one.data(), one.size());
}

size_t NetfilterProvider::held_count() const {
  std::lock_guard lock(m_);
  return held_by_tuple_.size();
}

}  // namespace PurlowFilter
