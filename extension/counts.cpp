// Byte counts of the tracked flows from conntrack: while there are any, every
// 2 seconds a dump of the connections the filter let through (asked by their
// mark, so the kernel leaves out the rest), and the table's destroy events,
// or a dump that shows a TCP connection over, as closed flows.
#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "extension/conntrack_entry.h"
#include "extension/netfilter.h"

namespace PurlowFilter {

namespace {

constexpr size_t kDumpBuffer = 32768;
// Destroy events are taken many to a call: one each would cost a repeat
// connection a system call of its own. An event is a few hundred bytes.
constexpr size_t kEventBatch = 64, kEventBuffer = 4096;

}  // namespace

int NetfilterProvider::on_counts(const nlmsghdr* nlh, void* data) {
  auto* c = static_cast<CountCall*>(data);
  c->self->counts(nlh, c->closed);
  return MNL_CB_OK;
}

fw::Result<void> NetfilterProvider::open_conntrack() {
  events_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (!events_ || mnl_socket_bind(events_, NF_NETLINK_CONNTRACK_DESTROY, MNL_SOCKET_AUTOPID) < 0)
    return fw::err(std::string("subscribing to conntrack: ") + std::strerror(errno));
  int on = 1;
  mnl_socket_setsockopt(events_, NETLINK_NO_ENOBUFS, &on, sizeof on);
  // Only connections it let through are counted: the ends of all the others
  // stay in the kernel (where it refuses, they are read and found uncounted).
  if (!keep_marked(mnl_socket_get_fd(events_), o_.allow, o_.allow | o_.deny))
    std::fprintf(stderr, "Purlow filter: conntrack events are read unfiltered: %s\n", std::strerror(errno));
  return {};
}

// Per-connection counters are off by default; they count only connections
// made after they are turned on.
void NetfilterProvider::enable_accounting() {
  int fd = ::open("/proc/sys/net/netfilter/nf_conntrack_acct", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, "1\n", 2);
  ::close(fd);
}

// A connection decided again over the same ends (its first packet sent once
// more, or a new socket on them) replaces the flow counted there, which is over.
void NetfilterProvider::counted(const Tuple& t, FlowId flow) {
  Report over;
  over.event = Report::Event::closed;
  {
    std::lock_guard lock(m_);
    if (counted_.full()) counted_.clear();
    auto [c, added] = counted_.insert(t, flow);
    if (added && counted_.size() == 1) {
      uint64_t one = 1;  // the conntrack thread starts its dumps
      (void)!::write(counting_, &one, sizeof one);
    }
    if (added || !c) return;
    over.flow = c->flow;
    *c = Counted{flow};
  }
  filter_.report(over);
}

void NetfilterProvider::counts(const nlmsghdr* nlh, bool closed) {
  auto entry = read_conntrack_entry(nlh);
  if (!entry) return;
  const Tuple& t = entry->tuple;
  // Ended as soon as a dump shows it over: kept until the table lets it go,
  // every repeat connection would stay in both maps for that long.
  closed = closed || entry->tcp_over;
  Report r;
  r.event = closed ? Report::Event::closed : Report::Event::statistics;
  r.out = entry->out;
  r.in = entry->in;
  {
    std::lock_guard lock(m_);
    Counted* c = counted_.find(t);
    if (!c) return;
    r.flow = c->flow;
    // A connection still open comes in every dump: the same counts add nothing.
    bool news = closed || r.out != c->out || r.in != c->in;
    c->out = r.out;
    c->in = r.in;
    if (closed) counted_.erase(t);
    if (!news) return;
  }
  filter_.report(r);
}

void NetfilterProvider::take_admitted() {
  if (!recorder_) return;
  recorder_->take_admitted([this](const Tuple& t, Owner owner) {
    Flow f = flow_of(t, std::move(owner));
    if (filter_.admitted(f)) counted(t, f.id);
  });
}

void NetfilterProvider::dump_counts() {
  {
    std::lock_guard lock(m_);
    if (counted_.empty()) return;
  }
  mnl_socket* nl = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (!nl) return;
  if (mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
    mnl_socket_close(nl);
    return;
  }
  std::vector<char> buf(kDumpBuffer);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  nlh->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  auto* nfh = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
  nfh->nfgen_family = AF_UNSPEC;
  nfh->version = NFNETLINK_V0;
  nfh->res_id = 0;
  nfct_filter_dump* filter = nfct_filter_dump_create();
  nfct_filter_dump_mark mark{o_.allow, o_.allow | o_.deny};
  nfct_filter_dump_set_attr(filter, NFCT_FILTER_DUMP_MARK, &mark);
  nfct_nlmsg_build_filter(nlh, filter);
  nfct_filter_dump_destroy(filter);
  if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) >= 0) {
    uint32_t seq = nlh->nlmsg_seq, port = mnl_socket_get_portid(nl);
    CountCall call{this, false};
    ssize_t n;
    while ((n = mnl_socket_recvfrom(nl, buf.data(), buf.size())) > 0)
      if (mnl_cb_run(buf.data(), static_cast<size_t>(n), seq, port, on_counts, &call) <= MNL_CB_STOP) break;
  }
  mnl_socket_close(nl);
}

// Said once a minute at most: a package manager's run changes the lists many times.
void NetfilterProvider::lists_changed() {
  filter_.lists_changed();
  auto now = std::chrono::steady_clock::now();
  if (lists_said_ && now - *lists_said_ < std::chrono::minutes(1)) return;
  lists_said_ = now;
  std::fprintf(stderr, "Purlow filter: the package lists or the signers list changed: programs are named anew\n");
}

bool NetfilterProvider::counting() const {
  std::lock_guard lock(m_);
  return !counted_.empty();
}

// Sleeps until there is work: the dumps run every kEvery only while flows
// are counted or the kernel admitted a repeat, so an idle filter stays asleep.
void NetfilterProvider::read_conntrack() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kEvery = std::chrono::seconds(2);
  constexpr int kGather = 10;  // milliseconds
  std::optional<Clock::time_point> next;  // the next dump
  std::vector<char> buf(kEventBatch * kEventBuffer);
  std::array<iovec, kEventBatch> iov;
  std::array<mmsghdr, kEventBatch> msgs{};
  for (size_t i = 0; i < kEventBatch; ++i) {
    iov[i] = {buf.data() + i * kEventBuffer, kEventBuffer};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  enum { kEvents, kStop, kLists, kCounting, kAdmitted };
  pollfd fds[5] = {{mnl_socket_get_fd(events_), POLLIN, 0},
                   {stop_, POLLIN, 0},
                   {identities_ ? identities_->fd() : -1, POLLIN, 0},
                   {counting_, POLLIN, 0},
                   {-1, POLLIN, 0}};
  while (true) {
    if (!next && counting()) next = Clock::now() + kEvery;
    // A repeat admitted wakes it once; the ring is read at the next dump.
    fds[kAdmitted].fd = recorder_ && !next ? recorder_->admitted_fd() : -1;
    auto wait = next ? std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count() : -1;
    int ready = ::poll(fds, 5, next ? static_cast<int>(std::max<int64_t>(wait, 0)) : -1);
    if (ready < 0 && errno != EINTR) return;
    if (fds[kStop].revents) return;
    if (ready > 0 && fds[kLists].revents && identities_->changed()) lists_changed();
    if (ready > 0 && fds[kCounting].revents) {
      uint64_t n;
      (void)!::read(counting_, &n, sizeof n);
    }
    if (ready > 0 && fds[kAdmitted].revents) next = Clock::now() + kEvery;
    // Connections the kernel let through on an approval are taken at every
    // wake-up, before the events read after them (a connection is counted
    // before its closing comes), and before every dump.
    take_admitted();
    if (ready > 0 && fds[kEvents].revents) {
      CountCall call{this, true};
      int n;
      do {
        n = ::recvmmsg(fds[kEvents].fd, msgs.data(), kEventBatch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < n; ++i) mnl_cb_run(iov[i].iov_base, msgs[i].msg_len, 0, 0, on_counts, &call);
      } while (n == static_cast<int>(kEventBatch));
      // Closed connections' counts can wait a moment: taken together, a
      // burst of them costs one wake-up instead of one each.
      if (::poll(&fds[kStop], 1, kGather) > 0) return;
    }
    if (next && Clock::now() >= *next) {
      take_admitted();
      dump_counts();
      next.reset();
    }
  }
}

}  // namespace PurlowFilter
