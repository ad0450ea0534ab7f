// Conntrack messages read for their counts, against the conntrack library's
// own reading of the same messages.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <endian.h>
#include <libmnl/libmnl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <linux/netfilter/nf_conntrack_tcp.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>

#include <cstring>
#include <string>
#include <vector>

#include "extension/conntrack_entry.h"

namespace {

using PurlowFilter::read_conntrack_entry;

// One conntrack entry to build: `counters` says whether byte counters are written,
// `protoinfo_first` and `mark_first` move those attributes ahead of the tuples, and an empty
// `mark` leaves the mark out. `over` is not written into the message; it is the `tcp_over` the
// reader must report.
struct Message {
  uint8_t family, protocol;
  std::string local, remote;
  uint16_t local_port, remote_port;  // an echo request's identifier for ICMP
  int tcp_state;                     // -1: none
  bool counters, protoinfo_first;
  uint64_t out, in;
  bool over;
  std::optional<uint32_t> mark = 0x10000;
  bool mark_first = false;
};

// Writes one nested tuple. For the reply direction the addresses and ports swap, so that tuple's
// source is the remote end, as in a kernel entry.
void put_tuple(nlmsghdr* nlh, uint16_t which, const Message& m, bool reply) {
  nlattr* tuple = mnl_attr_nest_start(nlh, which);
  nlattr* ip = mnl_attr_nest_start(nlh, CTA_TUPLE_IP);
  // Sixteen bytes hold either family's address; only the first `n` are written into the attribute.
  unsigned char a[16], b[16];
  inet_pton(m.family, m.local.c_str(), a);
  inet_pton(m.family, m.remote.c_str(), b);
  size_t n = m.family == AF_INET ? 4 : 16;
  uint16_t src = m.family == AF_INET ? CTA_IP_V4_SRC : CTA_IP_V6_SRC, dst = m.family == AF_INET ? CTA_IP_V4_DST : CTA_IP_V6_DST;
  mnl_attr_put(nlh, src, n, reply ? b : a);
  mnl_attr_put(nlh, dst, n, reply ? a : b);
  mnl_attr_nest_end(nlh, ip);
  nlattr* proto = mnl_attr_nest_start(nlh, CTA_TUPLE_PROTO);
  mnl_attr_put_u8(nlh, CTA_PROTO_NUM, m.protocol);
  // ICMP has no ports: the identifier carries `local_port`, and the type is 8 (echo request) one
  // way and 0 (echo reply) the other. `remote_port` goes unused here.
  if (m.protocol == IPPROTO_ICMP) {
    mnl_attr_put_u16(nlh, CTA_PROTO_ICMP_ID, htons(m.local_port));
    mnl_attr_put_u8(nlh, CTA_PROTO_ICMP_TYPE, reply ? 0 : 8);
    mnl_attr_put_u8(nlh, CTA_PROTO_ICMP_CODE, 0);
  } else {
    mnl_attr_put_u16(nlh, CTA_PROTO_SRC_PORT, htons(reply ? m.remote_port : m.local_port));
    mnl_attr_put_u16(nlh, CTA_PROTO_DST_PORT, htons(reply ? m.local_port : m.remote_port));
  }
  mnl_attr_nest_end(nlh, proto);
  mnl_attr_nest_end(nlh, tuple);
}

void put_protoinfo(nlmsghdr* nlh, const Message& m) {
  // A negative state writes no protoinfo at all, as in the UDP and ICMP cases.
  if (m.tcp_state < 0) return;
  nlattr* info = mnl_attr_nest_start(nlh, CTA_PROTOINFO);
  nlattr* tcp = mnl_attr_nest_start(nlh, CTA_PROTOINFO_TCP);
  mnl_attr_put_u8(nlh, CTA_PROTOINFO_TCP_STATE, static_cast<uint8_t>(m.tcp_state));
  // A second attribute in the nest, so the state is not the only thing there.
  mnl_attr_put_u8(nlh, CTA_PROTOINFO_TCP_WSCALE_ORIGINAL, 7);
  mnl_attr_nest_end(nlh, tcp);
  mnl_attr_nest_end(nlh, info);
}

// As the kernel sends an entry: both directions, status, counters, mark.
std::vector<char> message(const Message& m) {
  // libmnl raises `nlmsg_len` as each attribute is added; the buffer is trimmed to that length at
  // the end.
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  // The subsystem sits in the high byte and the message type in the low byte.
  nlh->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_NEW;
  auto* nfh = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
  nfh->nfgen_family = m.family;
  nfh->version = NFNETLINK_V0;
  // The mark and the protoinfo can each come first or last, so a reader that assumed one attribute
  // order would fail some cases.
  if (m.mark && m.mark_first) mnl_attr_put_u32(nlh, CTA_MARK, htonl(*m.mark));
  if (m.protoinfo_first) put_protoinfo(nlh, m);
  put_tuple(nlh, CTA_TUPLE_ORIG, m, false);
  put_tuple(nlh, CTA_TUPLE_REPLY, m, true);
  mnl_attr_put_u32(nlh, CTA_STATUS, htonl(IPS_CONFIRMED | IPS_SEEN_REPLY));
  if (m.counters)
    for (auto [which, bytes] : {std::pair{CTA_COUNTERS_ORIG, m.out}, std::pair{CTA_COUNTERS_REPLY, m.in}}) {
      nlattr* c = mnl_attr_nest_start(nlh, which);
      // The packet count is a fixed 3; only the byte counts are compared.
      mnl_attr_put_u64(nlh, CTA_COUNTERS_PACKETS, htobe64(3));
      mnl_attr_put_u64(nlh, CTA_COUNTERS_BYTES, htobe64(bytes));
      mnl_attr_nest_end(nlh, c);
    }
  if (!m.protoinfo_first) put_protoinfo(nlh, m);
  if (m.mark && !m.mark_first) mnl_attr_put_u32(nlh, CTA_MARK, htonl(*m.mark));
  buf.resize(nlh->nlmsg_len);
  return buf;
}

// Each case is checked field by field against libnetfilter_conntrack's parse of the same bytes.
// `out` is also checked against the value built and `tcp_over` against `over`.
TEST(ConntrackEntry, ReadsWhatTheConntrackLibraryReads) {
  // `1ull << 40` checks that 64-bit counts are not cut to 32 bits. The cases without counters
  // expect `out` to read as 0.
  const Message cases[] = {
      {AF_INET, IPPROTO_TCP, "10.0.0.1", "198.18.0.2", 40000, 8080, TCP_CONNTRACK_ESTABLISHED, true, false, 1234, 99999, false},
      {AF_INET, IPPROTO_TCP, "10.0.0.1", "198.18.0.2", 40001, 443, TCP_CONNTRACK_CLOSE, true, false, 60, 40, true},
      {AF_INET, IPPROTO_TCP, "10.0.0.1", "198.18.0.2", 40002, 443, TCP_CONNTRACK_TIME_WAIT, true, true, 1, 2, true},
      {AF_INET, IPPROTO_TCP, "10.0.0.1", "198.18.0.2", 40003, 443, TCP_CONNTRACK_FIN_WAIT, false, false, 0, 0, false},
      {AF_INET6, IPPROTO_TCP, "fd00::1", "2001:db8::2", 50000, 80, TCP_CONNTRACK_CLOSE_WAIT, true, false, 7, 8, false},
      {AF_INET6, IPPROTO_UDP, "fd00::1", "2001:db8::53", 50001, 53, -1, true, false, 1ull << 40, 5, false},
      {AF_INET, IPPROTO_UDP, "10.0.0.1", "9.9.9.9", 5353, 53, -1, false, false, 0, 0, false},
      {AF_INET, IPPROTO_ICMP, "10.0.0.1", "9.9.9.9", 77, 0, -1, true, false, 84, 84, false},
  };
  for (const Message& m : cases) {
    std::string what = m.local + " " + std::to_string(m.local_port) + " protocol " + std::to_string(m.protocol);
    auto buf = message(m);
    auto* nlh = reinterpret_cast<const nlmsghdr*>(buf.data());
    auto read = read_conntrack_entry(nlh);
    ASSERT_TRUE(read) << what;
    nf_conntrack* ct = nfct_new();
    ASSERT_EQ(nfct_nlmsg_parse(nlh, ct), 0) << what;
    EXPECT_EQ(read->tuple.family, nfct_get_attr_u8(ct, ATTR_ORIG_L3PROTO)) << what;
    EXPECT_EQ(read->tuple.protocol, nfct_get_attr_u8(ct, ATTR_ORIG_L4PROTO)) << what;
    const void* src = nfct_get_attr(ct, m.family == AF_INET ? ATTR_ORIG_IPV4_SRC : ATTR_ORIG_IPV6_SRC);
    const void* dst = nfct_get_attr(ct, m.family == AF_INET ? ATTR_ORIG_IPV4_DST : ATTR_ORIG_IPV6_DST);
    size_t n = m.family == AF_INET ? 4 : 16;
    EXPECT_EQ(std::memcmp(read->tuple.local.data(), src, n), 0) << what;
    EXPECT_EQ(std::memcmp(read->tuple.remote.data(), dst, n), 0) << what;
    // Where the library sets no source port, the reader's ports must both be 0.
    bool ports = nfct_attr_is_set(ct, ATTR_ORIG_PORT_SRC) > 0;
    EXPECT_EQ(read->tuple.local_port, ports ? ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_SRC)) : 0) << what;
    EXPECT_EQ(read->tuple.remote_port, ports ? ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_DST)) : 0) << what;
    EXPECT_EQ(read->out, nfct_get_attr_u64(ct, ATTR_ORIG_COUNTER_BYTES)) << what;
    EXPECT_EQ(read->in, nfct_get_attr_u64(ct, ATTR_REPL_COUNTER_BYTES)) << what;
    EXPECT_EQ(read->out, m.out) << what;
    EXPECT_EQ(read->tcp_over, m.over) << what;
    nfct_destroy(ct);
  }
}

// A message holding only a mark, with no tuples, reads as nothing.
TEST(ConntrackEntry, AMessageWithoutItsEndsIsNone) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg));
  mnl_attr_put_u32(nlh, CTA_MARK, htonl(1));
  EXPECT_FALSE(read_conntrack_entry(nlh));
  // NLMSG_LENGTH(1) is the 16-byte header plus 1 byte, or 17. That is less than the 20 bytes the
  // header and the 4-byte nfgenmsg need.
  nlh->nlmsg_len = NLMSG_LENGTH(1);
  EXPECT_FALSE(read_conntrack_entry(nlh));
}

// The socket filter, run by the kernel on each message as it is queued (a
// datagram socket's are filtered as a netlink socket's).
TEST(ConntrackEntry, OnlyMessagesWithTheMarkUnderItsMaskReachTheSocket) {
  // The filter is attached with `kAllow` as the value and `kAllow | kDeny` as the mask, so a
  // message is kept only when its mark, masked, equals `kAllow`. For example, `0xffffffff &
  // ~kDeny` masks to `kAllow` and is kept. `kAllow | kDeny` masks to both bits and is dropped.
  constexpr uint32_t kAllow = 0x00400000, kDeny = 0x00800000;
  struct Case {
    std::optional<uint32_t> mark;
    bool first, kept;
  };
  const Case cases[] = {{kAllow, false, true},           {kAllow | 0x12, true, true}, {kAllow | kDeny, false, false},
                        {kDeny, true, false},            {0, false, false},           {std::nullopt, false, false},
                        {0xffffffff & ~kDeny, false, true}};
  // A datagram pair keeps each send as one message. The filter sits on `pair[1]`, the receiving
  // end.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_TRUE(PurlowFilter::keep_marked(pair[1], kAllow, kAllow | kDeny));
  for (const Case& c : cases) {
    // The same entry each time; only the mark and where it sits change, so the filter must find
    // the mark first or last.
    Message m{AF_INET, IPPROTO_TCP, "10.0.0.1", "198.18.0.2", 40000, 443, TCP_CONNTRACK_CLOSE, true, false, 60, 40, true};
    m.mark = c.mark;
    m.mark_first = c.first;
    auto buf = message(m);
    ASSERT_EQ(send(pair[0], buf.data(), buf.size(), 0), static_cast<ssize_t>(buf.size()));
    // The 16 spare bytes let a message that arrives longer than the one sent show up as a
    // different size.
    std::vector<char> got(buf.size() + 16);
    ssize_t n = recv(pair[1], got.data(), got.size(), MSG_DONTWAIT);
    std::string what = c.mark ? std::to_string(*c.mark) : "none";
    // A dropped message leaves the queue empty, so the non-blocking `recv` returns -1.
    EXPECT_EQ(n, c.kept ? static_cast<ssize_t>(buf.size()) : -1) << "mark " << what;
  }
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
