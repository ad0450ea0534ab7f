#include "extension/packet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>

#include <charconv>
#include <cstring>

namespace PurlowFilter {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr int kMaxExtensions = 8;  // more than any sender needs; past that the packet is opaque

// The least header, ports included, of a transport with ports; 0 for others.
size_t port_header(uint8_t protocol) {
  switch (protocol) {
    case IPPROTO_TCP:
      return 20;
    case IPPROTO_UDP:
    case IPPROTO_UDPLITE:
      return 8;
    case IPPROTO_SCTP:
    case IPPROTO_DCCP:
      return 12;
  }
  return 0;
}

// Whether the ICMP message at `p` is an echo request.
bool echo_request(uint8_t protocol, const uint8_t* p, size_t n) {
  return n >= 8 && ((protocol == IPPROTO_ICMP && p[0] == 8) || (protocol == IPPROTO_ICMPV6 && p[0] == 128));
}

// Ports, flags and data of the transport header at `p` (`n` bytes left). An
// echo request's identifier is its ping socket's port: its local port here,
// so that its socket and program are found.
void transport(Packet& out, const uint8_t* p, size_t n) {
  if (echo_request(out.tuple.protocol, p, n)) {
    out.tuple.local_port = be16(p + 4);
    return;
  }
  size_t need = port_header(out.tuple.protocol);
  if (need == 0) return;
  if (n < need) {
    out.opaque = true;
    return;
  }
  out.tuple.local_port = be16(p);
  out.tuple.remote_port = be16(p + 2);
  if (out.tuple.protocol == IPPROTO_TCP) {
    out.seq = be32(p + 4);
    uint8_t flags = p[13];
    out.syn = (flags & 0x02) && !(flags & 0x10);
  } else if (out.tuple.protocol == IPPROTO_UDP) {
    out.payload = std::string_view(reinterpret_cast<const char*>(p + 8), n - 8);
  }
}

// The final destination of the IPv6 routing header at `h` (its whole length
// in the packet) into `remote`; false where it cannot be read. With no
// segment left the route is over and the destination is its last stop.
bool route_end(const uint8_t* h, std::array<uint8_t, 16>& remote) {
  unsigned left = h[3], room = h[1] / 2u;  // the addresses the header has room for
  if (left == 0) return true;
  if (left > room) return false;  // a router refuses it
  switch (h[2]) {
    case 0:  // the stops in order, the final one last
    case 2:  // the home address, the one stop
      std::memcpy(remote.data(), h + 8 + (room - 1) * 16, 16);
      return true;
    case 4:  // segments listed from the final one
      std::memcpy(remote.data(), h + 8, 16);
      return true;
  }
  return false;
}

// The final destination of an IPv4 loose or strict source route option `o`
// of `length` bytes into `remote`; false where it cannot be read. Its pointer
// (counted from 1) names the next stop; each stop after it is 4 bytes on.
bool source_route_end(const uint8_t* o, size_t length, std::array<uint8_t, 16>& remote) {
  if (length < 3 || o[2] < 4) return false;
  size_t pointer = o[2];
  if (pointer > length) return true;  // the route is over
  if (pointer + 3 > length) return false;
  size_t last = pointer + (length - pointer - 3) / 4 * 4;
  std::memcpy(remote.data(), o + last - 1, 4);
  return true;
}

// Walks the IPv4 options from byte 20 to `end`; false where they cannot be
// read (cut short, or a second source route, which the kernel refuses too).
bool ipv4_options(const uint8_t* p, size_t end, std::array<uint8_t, 16>& remote) {
  bool routed = false;
  for (size_t at = 20; at < end;) {
    uint8_t kind = p[at];
    if (kind == IPOPT_END) break;
    if (kind == IPOPT_NOOP) {
      ++at;
      continue;
    }
    if (end - at < 2 || p[at + 1] < 2 || p[at + 1] > end - at) return false;
    size_t length = p[at + 1];
    if (kind == IPOPT_LSRR || kind == IPOPT_SSRR) {
      if (routed || !source_route_end(p + at, length, remote)) return false;
      routed = true;
    }
    at += length;
  }
  return true;
}

// Walks the IPv6 extension headers from the fixed header's next-header byte
// to the transport; returns its offset, or none when the packet is opaque.
std::optional<size_t> ipv6_transport(Packet& out, const uint8_t* p, size_t n) {
  size_t at = 40;
  uint8_t next = p[6];
  for (int walked = 0;; ++walked) {
    out.tuple.protocol = next;
    size_t length = 0;
    switch (next) {
      case IPPROTO_HOPOPTS:
      case IPPROTO_ROUTING:
      case IPPROTO_DSTOPTS:
        if (n - at < 2) return std::nullopt;
        length = (p[at + 1] + 1u) * 8;
        break;
      case IPPROTO_AH:
        if (n - at < 2) return std::nullopt;
        length = (p[at + 1] + 2u) * 4;
        break;
      case IPPROTO_FRAGMENT:
        if (n - at < 8) return std::nullopt;
        if (be16(p + at + 2) & 0xfff8) {
          out.tuple.protocol = p[at];
          return std::nullopt;  // a later fragment: no transport header
        }
        length = 8;
        break;
      default:
        return at;
    }
    if (walked == kMaxExtensions || n - at < length) return std::nullopt;
    // Where several routes follow one another, the last one's end is the end.
    if (next == IPPROTO_ROUTING && !route_end(p + at, out.tuple.remote)) return std::nullopt;
    next = p[at];
    at += length;
  }
}

}  // namespace

size_t TupleHash::operator()(const Tuple& t) const {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  };
  mix(&t.family, 1);
  mix(&t.protocol, 1);
  mix(t.local.data(), t.local.size());
  mix(t.remote.data(), t.remote.size());
  uint16_t ports[2] = {t.local_port, t.remote_port};
  mix(reinterpret_cast<const uint8_t*>(ports), sizeof ports);
  return h;
}

unsigned hop_limit(std::string_view ip) {
  size_t at = !ip.empty() && static_cast<uint8_t>(ip[0]) >> 4 == 6 ? 7 : 8;
  return ip.size() > at ? static_cast<uint8_t>(ip[at]) : 0;
}

std::optional<Packet> parse_packet(std::string_view ip) {
  const auto* p = reinterpret_cast<const uint8_t*>(ip.data());
  size_t n = ip.size();
  if (n < 1) return std::nullopt;
  Packet out;
  size_t header = 0;
  if (p[0] >> 4 == 4) {
    header = (p[0] & 0x0f) * 4u;
    if (n < 20 || header < 20 || n < header) return std::nullopt;
    out.tuple.family = AF_INET;
    out.tuple.protocol = p[9];
    std::memcpy(out.tuple.local.data(), p + 12, 4);
    std::memcpy(out.tuple.remote.data(), p + 16, 4);
    out.first_hop = out.tuple.remote;
    if (!ipv4_options(p, header, out.tuple.remote)) {
      out.opaque = true;
      return out;
    }
    if (be16(p + 6) & 0x1fff) {  // a later fragment: no transport header
      out.opaque = true;
      return out;
    }
  } else if (p[0] >> 4 == 6) {
    if (n < 40) return std::nullopt;
    out.tuple.family = AF_INET6;
    std::memcpy(out.tuple.local.data(), p + 8, 16);
    std::memcpy(out.tuple.remote.data(), p + 24, 16);
    out.first_hop = out.tuple.remote;
    auto at = ipv6_transport(out, p, n);
    if (!at) {
      out.opaque = true;
      return out;
    }
    header = *at;
  } else {
    return std::nullopt;
  }
  transport(out, p + header, n - header);
  return out;
}

bool has_ports(uint8_t protocol) { return port_header(protocol) != 0; }

bool udp_like(uint8_t protocol) { return protocol == IPPROTO_UDP || protocol == IPPROTO_UDPLITE; }

Tuple wire_tuple(const Packet& p) {
  Tuple t = p.tuple;
  t.remote = p.first_hop;
  if (!has_ports(t.protocol)) t.local_port = t.remote_port = 0;  // conntrack gives an echo's identifier no port
  return t;
}

// IPv4 is written here: inet_ntop formats it through sprintf, and every
// connection the kernel lets through on an approval is named by its address.
std::string address_text(uint8_t family, const std::array<uint8_t, 16>& a) {
  char buf[INET6_ADDRSTRLEN];
  if (family == AF_INET) {
    char* at = buf;
    for (size_t i = 0; i < 4; ++i) {
      if (i) *at++ = '.';
      at = std::to_chars(at, buf + sizeof buf, unsigned{a[i]}).ptr;
    }
    return std::string(buf, at);
  }
  if (!inet_ntop(family, a.data(), buf, sizeof buf)) return {};
  return buf;
}

}  // namespace PurlowFilter
