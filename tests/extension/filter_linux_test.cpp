// The filter's Linux parts that need no namespace: reading queued packets, the
// order of the rules, and finding the process behind a socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "extension/identity.h"
#include "extension/netfilter.h"
#include "extension/owners.h"
#include "extension/packet.h"
#include "filter_fixture.h"
#include "platform/process.h"

namespace {

using namespace PurlowFilter;
using filter_test::TempDir;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(Packet, ReadsTheConnectionOfAnIPv4SynAndAnIPv6Datagram) {
  std::string v4 = bytes({0x45, 0, 0, 40, 0, 0, 0x40, 0, 64, 6, 0, 0, 198, 18, 0, 1, 198, 18, 0, 2,  // IP
                          0x9c, 0x40, 0x01, 0xbb, 0, 0, 0, 7, 0, 0, 0, 0, 0x50, 0x02, 0, 0, 0, 0, 0, 0});
  auto p = parse_packet(v4);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tuple.family, AF_INET);
  EXPECT_EQ(p->tuple.protocol, IPPROTO_TCP);
  EXPECT_EQ(address_text(AF_INET, p->tuple.local), "198.18.0.1");
  EXPECT_EQ(address_text(AF_INET, p->tuple.remote), "198.18.0.2");
  EXPECT_EQ(p->tuple.local_port, 40000);
  EXPECT_EQ(p->tuple.remote_port, 443);
  EXPECT_TRUE(p->syn);
  EXPECT_EQ(p->seq, 7u);

  std::string v6 = bytes({0x60, 0, 0, 0, 0, 10, 17, 64});
  v6 += bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  v6 += bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
  v6 += bytes({0, 53, 0x9c, 0x40, 0, 10, 0, 0, 'h', 'i'});
  p = parse_packet(v6);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tuple.protocol, IPPROTO_UDP);
  EXPECT_EQ(address_text(AF_INET6, p->tuple.remote), "2001:db8::2");
  EXPECT_EQ(p->tuple.local_port, 53);
  EXPECT_EQ(p->payload, "hi");
}

TEST(Packet, RefusesWhatIsCutShortAndKeepsNoPortsForALaterFragment) {
  std::string v4 = bytes({0x45, 0, 0, 40, 0, 0, 0x40, 0, 64, 6, 0, 0, 198, 18, 0, 1, 198, 18, 0, 2,
                          0x9c, 0x40, 0x01, 0xbb, 0, 0, 0, 7, 0, 0, 0, 0, 0x50, 0x02, 0, 0, 0, 0, 0, 0});
  for (size_t cut : {0, 1, 19}) EXPECT_FALSE(parse_packet(v4.substr(0, cut))) << cut;
  EXPECT_FALSE(parse_packet(bytes({0x46, 0, 0, 20, 0, 0, 0, 0, 64, 6, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2})));  // options missing
  auto transport_cut = parse_packet(v4.substr(0, 30));
  ASSERT_TRUE(transport_cut);
  EXPECT_TRUE(transport_cut->opaque);
  std::string fragment = v4;
  fragment[7] = 0x10;  // offset 16 × 8 bytes
  auto p = parse_packet(fragment);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tuple.local_port, 0);
  EXPECT_TRUE(p->opaque);
  EXPECT_FALSE(p->syn);
  EXPECT_FALSE(parse_packet(v4)->opaque);
}

// An IPv6 packet from 2001:db8::1 to 2001:db8::2 whose fixed header names
// `next`, followed by `rest`.
std::string ipv6(int next, const std::string& rest) {
  std::string v6 = bytes({0x60, 0, 0, 0, static_cast<int>(rest.size() >> 8), static_cast<int>(rest.size() & 0xff), next, 64});
  v6 += bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  v6 += bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
  return v6 + rest;
}

const std::string kTcpSyn = bytes({0x9c, 0x40, 0x1f, 0x90, 0, 0, 0, 7, 0, 0, 0, 0, 0x50, 0x02, 0, 0, 0, 0, 0, 0});
const std::string kUdp = bytes({0x9c, 0x40, 0x1f, 0x90, 0, 10, 0, 0, 'h', 'i'});

// An extension header of kind `kind` that names `next`: 8 bytes (AH: 12, a
// fragment header with offset 0 and more to come: 8).
std::string extension(int kind, int next) {
  if (kind == IPPROTO_AH) return bytes({next, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1});
  if (kind == IPPROTO_FRAGMENT) return bytes({next, 0, 0, 1, 0, 0, 0, 9});
  if (kind == IPPROTO_ROUTING) return bytes({next, 0, 4, 0, 0, 0, 0, 0});
  return bytes({next, 0, 1, 4, 0, 0, 0, 0});  // one PadN option
}

TEST(Packet, WalksIPv6ExtensionHeadersToThePorts) {
  for (int protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
    const std::string& transport = protocol == IPPROTO_TCP ? kTcpSyn : kUdp;
    std::vector<std::vector<int>> chains = {{IPPROTO_HOPOPTS}, {IPPROTO_ROUTING}, {IPPROTO_DSTOPTS}, {IPPROTO_FRAGMENT},
                                            {IPPROTO_AH},
                                            {IPPROTO_HOPOPTS, IPPROTO_DSTOPTS, IPPROTO_ROUTING, IPPROTO_FRAGMENT, IPPROTO_DSTOPTS}};
    for (const auto& chain : chains) {
      std::string rest = transport;
      int next = protocol;
      for (auto kind = chain.rbegin(); kind != chain.rend(); ++kind) {
        rest = extension(*kind, next) + rest;
        next = *kind;
      }
      std::string packet = ipv6(next, rest);
      auto p = parse_packet(packet);
      ASSERT_TRUE(p) << protocol << " " << chain[0];
      EXPECT_FALSE(p->opaque) << protocol << " " << chain[0];
      EXPECT_EQ(p->tuple.protocol, protocol) << chain[0];
      EXPECT_EQ(p->tuple.local_port, 40000) << chain[0];
      EXPECT_EQ(p->tuple.remote_port, 8080) << chain[0];
      EXPECT_EQ(p->syn, protocol == IPPROTO_TCP) << chain[0];
      EXPECT_EQ(p->payload, protocol == IPPROTO_UDP ? "hi" : "") << chain[0];
    }
  }
}

TEST(Packet, AnIPv6TransportItCannotReachIsOpaque) {
  std::string later = bytes({IPPROTO_TCP, 0, 0, 0x10, 0, 0, 0, 9}) + kTcpSyn;  // offset 2 × 8 bytes
  std::string many;
  for (int i = 0; i < 9; ++i) many += extension(IPPROTO_DSTOPTS, IPPROTO_DSTOPTS);
  many += extension(IPPROTO_DSTOPTS, IPPROTO_TCP) + kTcpSyn;
  struct Row {
    const char* what;
    std::string packet;
  };
  for (const auto& [what, packet] : std::vector<Row>{
           {"a later fragment", ipv6(IPPROTO_FRAGMENT, later)},
           {"a header cut short", ipv6(IPPROTO_ROUTING, extension(IPPROTO_ROUTING, IPPROTO_TCP).substr(0, 5))},
           {"a header longer than the packet", ipv6(IPPROTO_HOPOPTS, bytes({IPPROTO_TCP, 200, 1, 4, 0, 0, 0, 0}) + kTcpSyn)},
           {"the transport cut short", ipv6(IPPROTO_DSTOPTS, extension(IPPROTO_DSTOPTS, IPPROTO_UDP) + kUdp.substr(0, 6))},
           {"too many headers", ipv6(IPPROTO_DSTOPTS, many)}}) {
    auto p = parse_packet(packet);
    ASSERT_TRUE(p) << what;
    EXPECT_TRUE(p->opaque) << what;
    EXPECT_EQ(p->tuple.local_port, 0) << what;
  }
  // A transport without ports is read as it is.
  auto icmp = parse_packet(ipv6(IPPROTO_DSTOPTS, extension(IPPROTO_DSTOPTS, IPPROTO_ICMPV6) + bytes({128, 0, 0, 0})));
  ASSERT_TRUE(icmp);
  EXPECT_FALSE(icmp->opaque);
  EXPECT_EQ(icmp->tuple.protocol, IPPROTO_ICMPV6);
}

// An IPv4 packet from 198.18.0.1 to 198.18.0.2 with `options` (a multiple
// of 4 bytes) and the transport `rest` of `protocol`.
std::string ipv4(const std::string& options, int protocol, const std::string& rest) {
  size_t header = 20 + options.size(), total = header + rest.size();
  return bytes({0x40 | static_cast<int>(header / 4), 0, static_cast<int>(total >> 8), static_cast<int>(total & 0xff), 0, 0, 0x40,
                0, 64, protocol, 0, 0, 198, 18, 0, 1, 198, 18, 0, 2}) +
         options + rest;
}

// An echo request is known by its identifier, which its ping socket is bound
// to as its port; conntrack gives it no port. Other ICMP has none.
TEST(Packet, AnEchoRequestsIdentifierIsItsLocalPort) {
  struct Row {
    int type;
    uint16_t port;
  };
  for (auto [type, port] : {Row{8, 0x1234}, Row{0, 0}, Row{3, 0}}) {
    auto p = parse_packet(ipv4("", IPPROTO_ICMP, bytes({type, 0, 0, 0, 0x12, 0x34, 0, 1})));
    ASSERT_TRUE(p) << type;
    EXPECT_EQ(p->tuple.local_port, port) << type;
    EXPECT_EQ(p->tuple.remote_port, 0) << type;
    EXPECT_EQ(wire_tuple(*p).local_port, 0) << type;
  }
}

// The ping sockets as /proc/net/icmp and icmp6 list them: one bound to
// 127.0.0.1 with identifier 0x1234, one that sent unbound (identifier
// 0x4A6B), one bound to ::1 with 0xBEEF.
TEST(SocketOwners, FindsTheInodeOfThePingSocketOfAnEchoRequest) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "   36: 00000000:4A6B 00000000:0000 07 00000000:00000340 00:00000000 00000000     0        0 197694 2 00000000f22e1dbd 0\n"
      "   45: 0100007F:1234 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 197693 2 000000006ab06cf8 0\n";
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when "
      "retrnsmt   uid  timeout inode ref pointer drops\n"
      "   40: 00000000000000000000000001000000:BEEF 00000000000000000000000000000000:0000 07 00000000:00000000 "
      "00:00000000 00000000     0        0 197695 2 0000000094bdfa75 0\n";
  const std::string none;
  auto echo = [](uint8_t family, const char* from, uint16_t id) {
    Tuple t;
    t.family = family;
    t.protocol = family == AF_INET ? uint8_t{IPPROTO_ICMP} : uint8_t{IPPROTO_ICMPV6};
    inet_pton(family, from, t.local.data());
    t.local_port = id;
    return t;
  };
  struct Row {
    const std::string& table;
    Tuple echo;
    uint32_t inode;
  };
  for (const auto& [table, t, inode] : {
           Row{v4, echo(AF_INET, "127.0.0.1", 0x1234), 197693},
           Row{v4, echo(AF_INET, "198.18.0.1", 0x4A6B), 197694},  // bound to no address
           Row{v4, echo(AF_INET, "198.18.0.1", 0x1234), 0},       // bound to another
           Row{v4, echo(AF_INET, "127.0.0.1", 0x1235), 0},
           Row{v6, echo(AF_INET6, "::1", 0xBEEF), 197695},
           Row{v6, echo(AF_INET6, "2001:db8::1", 0xBEEF), 0},
           Row{none, echo(AF_INET, "127.0.0.1", 0x1234), 0},
       })
    EXPECT_EQ(ping_inode(table, t), inode) << address_text(t.family, t.local) << " " << t.local_port;
}

// The raw sockets as /proc/net/raw and raw6 list them (their protocol where
// others have a port): an echo request no ping socket sent is the one raw
// socket's, whatever that socket's protocol, address or peer, since any raw
// socket may write an echo of its own. With two, neither is taken.
TEST(SocketOwners, TakesTheRawSocketOfAnEchoRequestOnlyWhereThereIsOne) {
  const std::string heading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";
  const std::string icmp =
      "    1: 00000000:0001 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 301 2 00000000f22e1dbd 0\n";
  const std::string tcp_bound =
      "    6: 0100007F:0006 0200007F:0000 07 00000000:00000000 00:00000000 00000000     0        0 302 2 000000006ab06cf8 0\n";
  const std::string raw6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when "
      "retrnsmt   uid  timeout inode ref pointer drops\n"
      "   58: 00000000000000000000000000000000:003A 00000000000000000000000000000000:0000 07 00000000:00000000 "
      "00:00000000 00000000     0        0 303 2 0000000094bdfa75 0\n";
  struct Row {
    std::string table;
    uint32_t inode;
  };
  for (const auto& [table, inode] : {
           Row{heading + icmp, 301},
           Row{heading + tcp_bound, 302},  // another protocol, bound and connected elsewhere: it may still have sent it
           Row{raw6, 303},
           Row{heading + icmp + tcp_bound, 0},
           Row{heading, 0},
           Row{"", 0},
       })
    EXPECT_EQ(sole_raw_inode(table), inode) << table;
}

// Only where no group may open ping sockets is an echo request known to come
// from a raw socket; a range that does not read counts as open.
TEST(SocketOwners, PingSocketsAreClosedOnlyWhereTheRangeLeavesEveryGroupOut) {
  struct Row {
    const char* range;
    bool closed;
  };
  for (auto [range, closed] : {Row{"1\t0\n", true}, Row{"2147483647 0", true}, Row{"0\t2147483647\n", false},
                               Row{"100 100", false}, Row{"", false}, Row{"1", false}, Row{"x 0", false}})
    EXPECT_EQ(ping_sockets_closed(range), closed) << range;
}

// An IPv6 address 2001:db8::N.
std::string v6(int n) { return bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n}); }

// A routing header of `type` naming `next`, with `left` segments left and
// `addresses` as listed (for type 4, the final segment first).
std::string routing(int next, int type, int left, std::initializer_list<int> addresses) {
  int n = static_cast<int>(addresses.size());
  std::string h = bytes({next, 2 * n, type, left, type == 4 ? std::max(n - 1, 0) : 0, 0, 0, 0});
  for (int a : addresses) h += v6(a);
  return h;
}

// Where a packet ends up: under a source route, the route's final stop; the
// packet's own destination is only its first hop. A route that cannot be
// read hides where the packet goes, so the packet is refused.
TEST(Packet, TheRemoteEndIsTheFinalStopOfASourceRoute) {
  const std::string kSctp = bytes({0x9c, 0x40, 0x1f, 0x90, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string nop = bytes({IPOPT_NOOP});
  auto route4 = [](int kind, int pointer, std::initializer_list<int> last_bytes) {
    std::string o = bytes({kind, 3 + 4 * static_cast<int>(last_bytes.size()), pointer});
    for (int b : last_bytes) o += bytes({198, 18, 0, b});
    return o;
  };
  struct Row {
    const char* what;
    std::string packet;
    std::string remote;  // empty: refused
    int protocol = IPPROTO_TCP;
  };
  std::vector<Row> rows = {
      {"IPv6, plain", ipv6(IPPROTO_TCP, kTcpSyn), "2001:db8::2"},
      {"IPv6, hop-by-hop", ipv6(IPPROTO_HOPOPTS, extension(IPPROTO_HOPOPTS, IPPROTO_TCP) + kTcpSyn), "2001:db8::2"},
      {"SRH, no segment left", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 4, 0, {9}) + kTcpSyn), "2001:db8::2"},
      {"SRH, one segment left", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 4, 1, {3, 2}) + kTcpSyn), "2001:db8::3"},
      {"SRH, three left", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 4, 3, {5, 4, 3, 2}) + kTcpSyn), "2001:db8::5"},
      {"SRH, then destination options",
       ipv6(IPPROTO_ROUTING, routing(IPPROTO_DSTOPTS, 4, 1, {3, 2}) + extension(IPPROTO_DSTOPTS, IPPROTO_UDP) + kUdp),
       "2001:db8::3", IPPROTO_UDP},
      {"hop-by-hop, then SRH", ipv6(IPPROTO_HOPOPTS, extension(IPPROTO_HOPOPTS, IPPROTO_ROUTING) + routing(IPPROTO_TCP, 4, 1, {3, 2}) + kTcpSyn),
       "2001:db8::3"},
      {"type 0, two left", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 0, 2, {3, 4}) + kTcpSyn), "2001:db8::4"},
      {"type 0, one of two left", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 0, 1, {3, 4}) + kTcpSyn), "2001:db8::4"},
      {"type 2, the home address", ipv6(IPPROTO_ROUTING, routing(IPPROTO_UDP, 2, 1, {7}) + kUdp), "2001:db8::7", IPPROTO_UDP},
      {"two routes, the last one's end",
       ipv6(IPPROTO_ROUTING, routing(IPPROTO_ROUTING, 4, 1, {3, 2}) + routing(IPPROTO_TCP, 0, 1, {6}) + kTcpSyn), "2001:db8::6"},
      {"an unknown route that is over", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 5, 0, {3}) + kTcpSyn), "2001:db8::2"},
      {"more segments left than listed", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 4, 2, {3}) + kTcpSyn), ""},
      {"type 0 without addresses", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 0, 1, {}) + kTcpSyn), ""},
      {"a compressed route (type 3)", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 3, 1, {3}) + kTcpSyn), ""},
      {"an unknown route", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 5, 1, {3}) + kTcpSyn), ""},
      {"SRH cut short", ipv6(IPPROTO_ROUTING, routing(IPPROTO_TCP, 4, 1, {3, 2}).substr(0, 30)), ""},
      {"IPv4, plain", ipv4("", IPPROTO_TCP, kTcpSyn), "198.18.0.2"},
      {"LSRR, one stop", ipv4(nop + route4(IPOPT_LSRR, 4, {3}), IPPROTO_TCP, kTcpSyn), "198.18.0.3"},
      {"SSRR, two stops", ipv4(nop + route4(IPOPT_SSRR, 4, {5, 3}), IPPROTO_UDP, kUdp), "198.18.0.3", IPPROTO_UDP},
      {"LSRR, the second of two next", ipv4(nop + route4(IPOPT_LSRR, 8, {5, 3}), IPPROTO_TCP, kTcpSyn), "198.18.0.3"},
      {"LSRR, over", ipv4(nop + route4(IPOPT_LSRR, 12, {5, 3}), IPPROTO_TCP, kTcpSyn), "198.18.0.2"},
      {"LSRR after another option", ipv4(bytes({IPOPT_RR, 7, 4, 0, 0, 0, 0}) + route4(IPOPT_LSRR, 4, {3}) + bytes({0, 0}), IPPROTO_TCP, kTcpSyn),
       "198.18.0.3"},
      {"an unknown option", ipv4(bytes({IPOPT_TS, 4, 5, 0}), IPPROTO_TCP, kTcpSyn), "198.18.0.2"},
      {"options ended early", ipv4(bytes({IPOPT_END, IPOPT_LSRR, 0, 0}), IPPROTO_TCP, kTcpSyn), "198.18.0.2"},
      {"two source routes", ipv4(route4(IPOPT_LSRR, 4, {3}) + nop + route4(IPOPT_LSRR, 4, {5}) + nop, IPPROTO_TCP, kTcpSyn), ""},
      {"an option past the header", ipv4(nop + bytes({IPOPT_LSRR, 11, 4}) + bytes({198, 18, 0, 3}), IPPROTO_TCP, kTcpSyn), ""},
      {"an option of length 1", ipv4(bytes({IPOPT_TS, 1, 0, 0}), IPPROTO_TCP, kTcpSyn), ""},
      {"an option without its length", ipv4(bytes({IPOPT_NOOP, IPOPT_NOOP, IPOPT_NOOP, IPOPT_LSRR}), IPPROTO_TCP, kTcpSyn), ""},
      {"a pointer before the stops", ipv4(nop + route4(IPOPT_LSRR, 3, {3}), IPPROTO_TCP, kTcpSyn), ""},
      {"a pointer into the last stop", ipv4(nop + route4(IPOPT_LSRR, 6, {3}), IPPROTO_TCP, kTcpSyn), ""},
      {"UDP-Lite", ipv6(IPPROTO_UDPLITE, kUdp), "2001:db8::2", IPPROTO_UDPLITE},
      {"SCTP", ipv4("", IPPROTO_SCTP, kSctp), "198.18.0.2", IPPROTO_SCTP},
      {"UDP-Lite cut short", ipv4("", IPPROTO_UDPLITE, kUdp.substr(0, 6)), "", IPPROTO_UDPLITE},
  };
  for (const auto& row : rows) {
    auto p = parse_packet(row.packet);
    ASSERT_TRUE(p) << row.what;
    EXPECT_EQ(p->opaque, row.remote.empty()) << row.what;
    if (p->opaque) {
      EXPECT_EQ(p->tuple.local_port, 0) << row.what;
      continue;
    }
    EXPECT_EQ(address_text(p->tuple.family, p->tuple.remote), row.remote) << row.what;
    EXPECT_EQ(address_text(p->tuple.family, p->first_hop), p->tuple.family == AF_INET ? "198.18.0.2" : "2001:db8::2") << row.what;
    EXPECT_EQ(address_text(p->tuple.family, wire_tuple(*p).remote), address_text(p->tuple.family, p->first_hop)) << row.what;
    EXPECT_EQ(p->tuple.protocol, row.protocol) << row.what;
    EXPECT_EQ(p->tuple.local_port, 40000) << row.what;
    EXPECT_EQ(p->tuple.remote_port, 8080) << row.what;
  }
}

// A decided packet goes through the chain again (and a repeat connection
// comes with its socket's mark): it must leave the chain before any rule that
// queues, or it would be queued forever.
TEST(Rules, DecidedPacketsLeaveBeforeTheQueuesAndEveryQueueIsBypassed) {
  for (unsigned readers : {1u, 4u})
  for (bool repeats : {false, true})
  for (bool v6 : {false, true}) {
    NetfilterOptions o;
    o.readers = readers;
    if (repeats) o.repeat_check = "/proc/1/fd/9/marked_repeat";
    auto rules = chain_rules(o, v6);
    auto has = [](const auto& r, const char* word) { return std::find(r.begin(), r.end(), word) != r.end(); };
    auto first_queue = std::find_if(rules.begin(), rules.end(), [&](const auto& r) {
      return has(r, "PURLOW_OUT") && (has(r, "NFQUEUE") || has(r, "PURLOW_ASK") || has(r, "PURLOW_CHECK"));
    });
    ASSERT_NE(first_queue, rules.end());
    std::vector<const char*> verdicts = {"REJECT", "PURLOW_PASS"};
    if (repeats) verdicts.push_back("RETURN");
    for (const char* verdict : verdicts) {
      auto before = std::find_if(rules.begin(), first_queue, [&](const auto& r) { return has(r, verdict) && has(r, "--mark"); });
      EXPECT_NE(before, first_queue) << verdict;
    }
    for (const auto& r : rules)
      if (std::find(r.begin(), r.end(), "NFQUEUE") != r.end()) {
        EXPECT_NE(std::find(r.begin(), r.end(), "--queue-bypass"), r.end());
        bool dns = std::find(r.begin(), r.end(), "53") != r.end();
        // One queue per reader, chosen by processor; DNS on the one after them.
        auto queue = std::find_if(r.begin(), r.end(), [](const auto& a) { return a.starts_with("--queue-"); });
        ASSERT_NE(queue + 1, r.end());
        std::string want = dns || readers == 1 ? std::to_string(dns ? o.queue + readers : o.queue)
                                               : std::to_string(o.queue) + ":" + std::to_string(o.queue + readers - 1);
        EXPECT_EQ(*queue, dns || readers == 1 ? "--queue-num" : "--queue-balance");
        EXPECT_EQ(queue[1], want);
        // Answers are read only on flows this machine opened.
        if (std::find(r.begin(), r.end(), "--sport") != r.end()) {
          EXPECT_EQ(r[std::find(r.begin(), r.end(), "--ctstate") - r.begin() + 1], "ESTABLISHED");
        }
      }
  }
}

// Where the connect recorder's programs are pinned, each comes first in the
// chain it serves: a datagram its socket check passes leaves the check chain
// before anything marks or queues it; an ICMP or ICMPv6 packet leaves its
// socket behind on its way to the queue, in a rule with no target, which can
// change no verdict. Without them nothing in the rules names them.
TEST(Rules, TheConnectRecordersProgramsComeFirstInTheChainsTheyServe) {
  const std::string datagrams = "/proc/1/fd/9/allowed_datagram", echoes = "/proc/1/fd/9/echo_sender";
  using Rule = std::vector<std::string>;
  const Rule check = {"-A", "PURLOW_CHECK", "-m", "bpf", "--object-pinned", datagrams, "-j", "RETURN"};
  struct Case {
    std::string NetfilterOptions::*program;
    const std::string& path;
    const char* chain;
    Rule v4, v6;  // the chain's first rule
  };
  const Case cases[] = {
      {&NetfilterOptions::datagram_check, datagrams, "PURLOW_CHECK", check, check},
      {&NetfilterOptions::echo_record, echoes, "PURLOW_ASK",
       {"-A", "PURLOW_ASK", "-p", "icmp", "-m", "bpf", "--object-pinned", echoes},
       {"-A", "PURLOW_ASK", "-p", "ipv6-icmp", "-m", "bpf", "--object-pinned", echoes}},
  };
  for (const auto& c : cases)
    for (bool v6 : {false, true}) {
      NetfilterOptions o;
      o.*c.program = c.path;
      const Rule& want = v6 ? c.v6 : c.v4;
      auto rules = chain_rules(o, v6);
      auto first = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r[1] == c.chain; });
      ASSERT_NE(first, rules.end()) << c.chain;
      EXPECT_EQ(*first, want) << v6;
      o.*c.program = "";
      EXPECT_EQ(restore_text(o, v6, true, true).find("--object-pinned"), std::string::npos) << c.path;
    }
}

// A kernel without the bpf match refuses the whole commit: the rules go in
// without the kernel's datagram check, which the queue then does, rather
// than filtering failing to turn on. Any other refusal is reported.
TEST(Rules, WithoutTheKernelsBpfMatchTheQueueChecksDatagrams) {
  bool refuse_all = false;
  platform::RecordingRunner iptables([&](const platform::ProcessRequest& req) -> fw::Result<platform::ProcessOutput> {
    platform::ProcessOutput out;
    bool bpf = req.input && req.input->find("-m bpf") != std::string::npos;
    out.status = req.argv[0].ends_with("-restore") && (bpf || refuse_all) ? 2 : 0;
    if (out.status) out.err = "iptables-restore: line 30 failed";
    return out;
  });
  platform::ScopedRunner scoped(iptables);
  for (bool v6 : {false, true}) {
    NetfilterOptions o;
    o.datagram_check = "/proc/1/fd/9/allowed_datagram";
    o.echo_record = "/proc/1/fd/9/echo_sender";
    EXPECT_TRUE(install_rules(o, v6));
    EXPECT_TRUE(o.datagram_check.empty());
    EXPECT_TRUE(o.echo_record.empty());
    const auto last = iptables.calls().back();
    EXPECT_TRUE(last.argv[0].ends_with("-restore"));
    EXPECT_EQ(last.input.value_or("").find("bpf"), std::string::npos);
    EXPECT_NE(last.input.value_or("").find("PURLOW_CHECK"), std::string::npos);
    // An invalid segment is let go by a header's length instead.
    EXPECT_NE(last.input.value_or("").find("-m length --length"), std::string::npos);
  }
  refuse_all = true;
  NetfilterOptions o;
  o.datagram_check = "/proc/1/fd/9/allowed_datagram";
  auto refused = install_rules(o, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("line 30 failed"), std::string::npos);
}

// One commit that declares (and so empties) the chains, fills them, and only
// then adds the jumps that are missing.
TEST(Rules, TheRestoreTextRefillsBothChainsInOneCommit) {
  NetfilterOptions o;
  for (bool v6 : {false, true}) {
    std::string text = restore_text(o, v6, true, false);
    EXPECT_TRUE(text.starts_with("*filter\n:PURLOW_OUT - [0:0]\n:PURLOW_IN - [0:0]\n:PURLOW_ASK - [0:0]\n:PURLOW_PASS - [0:0]\n:PURLOW_CHECK - [0:0]\n"))
        << text;
    EXPECT_TRUE(text.ends_with("-I OUTPUT 1 -j PURLOW_OUT\nCOMMIT\n")) << text;
    EXPECT_EQ(text.find("INPUT 1"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(chain_rules(o, v6).size()) + 8);
    EXPECT_NE(text.find("\n-A PURLOW_IN -p udp --sport 53 "), std::string::npos);
    EXPECT_TRUE(restore_text(o, v6, false, true).ends_with("\n-I INPUT 1 -j PURLOW_IN\nCOMMIT\n"));
  }
}

// Each family's chains go in, and come out, with one iptables-save that shows
// which jumps are there and one iptables-restore: a handful of programs run
// at start, not one per rule. Whatever of them a run left is removed, and
// nothing is run to remove what is not there.
TEST(Rules, EachFamilysChainsGoInAndComeOutWithOneRestore) {
  const std::string ours =
      ":PURLOW_OUT - [0:0]\n:PURLOW_IN - [0:0]\n-A OUTPUT -j PURLOW_OUT\n-A OUTPUT -j PURLOW_OUT\n-A INPUT -j PURLOW_IN\n";
  struct Case {
    const char* what;
    bool install;
    std::string saved;  // the family's rules as iptables-save prints them
    size_t restores;
    std::vector<std::string> in_text, not_in_text;
  };
  const Case cases[] = {
      {"installed afresh", true, "*filter\n:OUTPUT ACCEPT [0:0]\n-A OUTPUT -j OTHER\nCOMMIT\n", 1,
       {"-I OUTPUT 1 -j PURLOW_OUT\n", "-I INPUT 1 -j PURLOW_IN\n", ":PURLOW_CHECK - [0:0]\n"}, {"-D ", "-X "}},
      {"refilled", true, "*filter\n" + ours + "COMMIT\n", 1, {":PURLOW_OUT - [0:0]\n"}, {"-I ", "-D ", "-X "}},
      {"removed", false, "*filter\n" + ours + "COMMIT\n", 1,
       {":PURLOW_CHECK - [0:0]\n-D OUTPUT -j PURLOW_OUT\n-D OUTPUT -j PURLOW_OUT\n-D INPUT -j PURLOW_IN\n-X PURLOW_OUT\n",
        "-X PURLOW_CHECK\nCOMMIT\n"},
       {"-A ", "-I "}},
      {"a chain left alone", false, "*filter\n:PURLOW_PASS - [0:0]\nCOMMIT\n", 1, {"-X PURLOW_PASS\n"}, {"-D "}},
      {"nothing to remove", false, "*filter\n:OUTPUT ACCEPT [0:0]\n-A OUTPUT -j PURLOW_OUTER\nCOMMIT\n", 0, {}, {}},
  };
  for (const Case& c : cases)
    for (bool v6 : {false, true}) {
      const std::string tool = v6 ? "/usr/sbin/ip6tables" : "/usr/sbin/iptables";
      platform::RecordingRunner iptables([&](const platform::ProcessRequest& req) -> fw::Result<platform::ProcessOutput> {
        platform::ProcessOutput out;
        out.status = 0;
        if (req.argv[0] == tool + "-save") out.out = c.saved;
        return out;
      });
      platform::ScopedRunner scoped(iptables);
      NetfilterOptions o;
      EXPECT_TRUE(c.install ? install_rules(o, v6) : remove_rules(o, v6)) << c.what;
      auto calls = iptables.calls();
      ASSERT_EQ(calls.size(), 1 + c.restores) << c.what << " " << v6;
      EXPECT_EQ(calls[0].argv, (std::vector<std::string>{tool + "-save", "-t", "filter"})) << c.what;
      if (!c.restores) continue;
      EXPECT_EQ(calls[1].argv, (std::vector<std::string>{tool + "-restore", "-w", "--noflush"})) << c.what;
      const std::string text = calls[1].input.value_or("");
      EXPECT_TRUE(text.starts_with("*filter\n") && text.ends_with("COMMIT\n")) << c.what << "\n" << text;
      for (const auto& want : c.in_text) EXPECT_NE(text.find(want), std::string::npos) << c.what << ": " << want << "\n" << text;
      for (const auto& not_want : c.not_in_text)
        EXPECT_EQ(text.find(not_want), std::string::npos) << c.what << ": " << not_want << "\n" << text;
    }
}

Tuple tuple_of(int fd, const sockaddr_in& to) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  Tuple t;
  t.family = AF_INET;
  std::memcpy(t.local.data(), &local.sin_addr, 4);
  std::memcpy(t.remote.data(), &to.sin_addr, 4);
  t.local_port = ntohs(local.sin_port);
  t.remote_port = ntohs(to.sin_port);
  return t;
}

TEST(SocketOwners, FindsThisProcessBehindATcpConnectionAndAnUnconnectedDatagram) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = at;
  any.sin_port = 0;
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  SocketOwners owners;
  auto me = process_token(getpid());
  ASSERT_TRUE(me);
  Tuple t = tuple_of(tcp, at);
  t.protocol = IPPROTO_TCP;
  EXPECT_EQ(owners.owner(t), (Owner{*me, std::nullopt, std::nullopt}));
  EXPECT_EQ(owners.owner(t), (Owner{*me, std::nullopt, std::nullopt}));  // now from the cache
  Tuple u = tuple_of(udp, at);
  u.protocol = IPPROTO_UDP;
  EXPECT_EQ(owners.owner(u), (Owner{*me, std::nullopt, std::nullopt}));
  Tuple nobody = t;
  nobody.remote_port = static_cast<uint16_t>(nobody.remote_port + 1);
  EXPECT_FALSE(owners.owner(nobody));
  for (int fd : {listener, tcp, udp}) close(fd);
}

}  // namespace
