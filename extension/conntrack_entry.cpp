/*
 * Reads conntrack netlink messages in place with libmnl. each_between and each_in walk attributes
 * by their own lengths; read_address and read_proto fill the tuple from the original direction's
 * nested IP and protocol attributes; read_bytes and read_tcp_over pull out the counters and the
 * TCP state. keep_marked attaches a classic BPF socket filter so that the kernel drops messages
 * whose mark does not match.
 */
#include "extension/conntrack_entry.h"

#include <arpa/inet.h>
#include <endian.h>
#include <libmnl/libmnl.h>
#include <linux/filter.h>
#include <linux/netfilter/nf_conntrack_tcp.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <iterator>

namespace PurlowFilter {

namespace {

// The payload of `a` when it holds exactly `n` bytes.
const void* payload(const nlattr* a, size_t n) {
  // An attribute of any other size gives null, and the field it would fill is left as it was.
  return mnl_attr_get_payload_len(a) == n ? mnl_attr_get_payload(a) : nullptr;
}

// Calls `each(type, attr)` for each whole attribute from `at` to `end`.
template <typename Each>
void each_between(const void* at, const void* end, Each each) {
  auto* a = static_cast<const nlattr*>(at);
  // The bytes left from the current attribute to `end`, measured again at each step; mnl_attr_ok
  // stops at an attribute that is truncated or would run past it.
  auto left = [&] { return static_cast<int>(static_cast<const char*>(end) - reinterpret_cast<const char*>(a)); };
  for (; mnl_attr_ok(a, left()); a = mnl_attr_next(a)) each(mnl_attr_get_type(a), a);
}

template <typename Each>
void each_in(const nlattr* nest, Each each) {
  // A nest's children run from its payload to its end, as the nest's own length gives it.
  each_between(mnl_attr_get_payload(nest), reinterpret_cast<const char*>(nest) + mnl_attr_get_len(nest), each);
}

void read_address(Tuple& t, uint16_t type, const nlattr* a) {
  bool v4 = type == CTA_IP_V4_SRC || type == CTA_IP_V4_DST, v6 = type == CTA_IP_V6_SRC || type == CTA_IP_V6_DST;
  // An address is taken only where its kind matches the family from the message header, so an IPv6
  // attribute in an AF_INET message is ignored.
  if (!(v4 && t.family == AF_INET) && !(v6 && t.family == AF_INET6)) return;
  size_t n = v4 ? 4 : 16;
  // The original direction's source becomes the local end, and its destination the remote end.
  if (const void* p = payload(a, n))
    std::memcpy(type == CTA_IP_V4_SRC || type == CTA_IP_V6_SRC ? t.local.data() : t.remote.data(), p, n);
}

void read_proto(Tuple& t, uint16_t type, const nlattr* a) {
  if (type == CTA_PROTO_NUM) {
    if (const void* p = payload(a, 1)) t.protocol = *static_cast<const uint8_t*>(p);
  } else if (type == CTA_PROTO_SRC_PORT || type == CTA_PROTO_DST_PORT) {
    uint16_t port;
    // Ports arrive in network order and are stored in host order: bytes 0x01 0xBB give 443.
    if (const void* p = payload(a, 2)) {
      std::memcpy(&port, p, 2);
      (type == CTA_PROTO_SRC_PORT ? t.local_port : t.remote_port) = ntohs(port);
    }
  }
}

uint64_t read_bytes(const nlattr* counters) {
  uint64_t bytes = 0;
  each_in(counters, [&](uint16_t type, const nlattr* a) {
    // A counter is 64-bit big-endian; a nest without an 8-byte CTA_COUNTERS_BYTES gives 0.
    if (const void* p = type == CTA_COUNTERS_BYTES ? payload(a, 8) : nullptr) {
      std::memcpy(&bytes, p, 8);
      bytes = be64toh(bytes);
    }
  });
  return bytes;
}

bool read_tcp_over(const nlattr* protoinfo) {
  bool over = false;
  each_in(protoinfo, [&](uint16_t type, const nlattr* tcp) {
    if (type != CTA_PROTOINFO_TCP) return;
    each_in(tcp, [&](uint16_t t, const nlattr* a) {
      const void* p = t == CTA_PROTOINFO_TCP_STATE ? payload(a, 1) : nullptr;
      // A missing or wrongly sized state reads as 0, which is not over; once any state is CLOSE or
      // TIME_WAIT, over stays true.
      uint8_t state = p ? *static_cast<const uint8_t*>(p) : 0;
      over = over || state == TCP_CONNTRACK_CLOSE || state == TCP_CONNTRACK_TIME_WAIT;
    });
  });
  return over;
}

}  // namespace

std::optional<ConntrackEntry> read_conntrack_entry(const nlmsghdr* nlh) {
  // Too short to hold the nfgenmsg header, so nothing past the header is read.
  if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(nfgenmsg))) return std::nullopt;
  ConntrackEntry e;
  // The family comes from the header, which is how read_address knows which address size to
  // accept.
  e.tuple.family = static_cast<const nfgenmsg*>(mnl_nlmsg_get_payload(nlh))->nfgen_family;
  bool ends = false, over = false;
  each_between(mnl_nlmsg_get_payload_offset(nlh, sizeof(nfgenmsg)), mnl_nlmsg_get_payload_tail(nlh),
               [&](uint16_t type, const nlattr* a) {
                 if (type == CTA_TUPLE_ORIG) {
                   ends = true;
                   each_in(a, [&](uint16_t part, const nlattr* p) {
                     if (part == CTA_TUPLE_IP) each_in(p, [&](uint16_t t, const nlattr* x) { read_address(e.tuple, t, x); });
                     if (part == CTA_TUPLE_PROTO) each_in(p, [&](uint16_t t, const nlattr* x) { read_proto(e.tuple, t, x); });
                   });
                 }
                 if (type == CTA_COUNTERS_ORIG) e.out = read_bytes(a);
                 if (type == CTA_COUNTERS_REPLY) e.in = read_bytes(a);
                 if (type == CTA_PROTOINFO) over = read_tcp_over(a);
               });
  // Without CTA_TUPLE_ORIG, the entry cannot be matched to any counted ends.
  if (!ends) return std::nullopt;
  // A closing state counts only for TCP; for other protocols tcp_over stays false.
  e.tcp_over = over && e.tuple.protocol == IPPROTO_TCP;
  return e;
}

bool keep_marked(int fd, uint32_t value, uint32_t mask) {
  // A socket filter: the kernel finds the top-level mark attribute itself.
  constexpr uint32_t kAttributes = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
  // A holds the offset of the attributes after the netlink and nfgenmsg headers, and X holds
  // CTA_MARK. The nlattr extension gives that attribute's offset, or 0. On 0 the jump skips to the
  // AND with A still 0, so a message without a mark is kept only when `value` is 0. Otherwise the
  // word after the attribute header is masked and compared: equal returns 0xffffffff and keeps the
  // whole message, anything else returns 0 and drops it.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_IMM, kAttributes),
      BPF_STMT(BPF_LDX | BPF_IMM, CTA_MARK),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_NLATTR)),  // its offset, 0: none
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0),                                          // none: the mark is 0
      BPF_STMT(BPF_MISC | BPF_TAX, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_IND, sizeof(nlattr)),  // its value, big-endian as the load reads
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  // False when setsockopt fails, with errno as it left it.
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace PurlowFilter
