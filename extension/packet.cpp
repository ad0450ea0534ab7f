#include "extension/packet.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace PurlowFilter {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr int kMaxExtensions = 8;  // more than any sender needs; past that the packet is opaque

// Ports, flags and data of the transport header at `p` (`n` bytes left).
void transport(Packet& out, const uint8_t* p, size_t n) {
  if (out.tuple.protocol == IPPROTO_TCP) {
    if (n < 20) {
      out.opaque = true;
      return;
    }
    out.tuple.local_port = be16(p);
    out.tuple.remote_port = be16(p + 2);
    out.seq = be32(p + 4);
    uint8_t flags = p[13];
    out.syn = (flags & 0x02) && !(flags & 0x10);
  } else if (out.tuple.protocol == IPPROTO_UDP) {
    if (n < 8) {
      out.opaque = true;
      return;
    }
    out.tuple.local_port = be16(p);
    out.tuple.remote_port = be16(p + 2);
    out.payload = std::string_view(reinterpret_cast<const char*>(p + 8), n - 8);
  }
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
    if (be16(p + 6) & 0x1fff) {  // a later fragment: no transport header
      out.opaque = true;
      return out;
    }
  } else if (p[0] >> 4 == 6) {
    if (n < 40) return std::nullopt;
    out.tuple.family = AF_INET6;
    std::memcpy(out.tuple.local.data(), p + 8, 16);
    std::memcpy(out.tuple.remote.data(), p + 24, 16);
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

std::string address_text(uint8_t family, const std::array<uint8_t, 16>& a) {
  char buf[INET6_ADDRSTRLEN];
  if (!inet_ntop(family, a.data(), buf, sizeof buf)) return {};
  return buf;
}

}  // namespace PurlowFilter
