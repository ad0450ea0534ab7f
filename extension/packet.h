// The connection a queued packet opens: addresses, ports and protocol read from
// its IPv4 or IPv6 header. Under a source route (an IPv6 routing header, an
// IPv4 LSRR or SSRR option) the remote end is the route's final destination:
// the address its socket connected to, where the packet ends up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PurlowFilter {

struct Tuple {
  uint8_t family = 0;  // AF_INET or AF_INET6
  uint8_t protocol = 0;
  std::array<uint8_t, 16> local{}, remote{};  // IPv4 in the first 4 bytes
  uint16_t local_port = 0, remote_port = 0;   // host order; 0 without ports
                                              // (an echo request: its identifier, local)
  bool operator==(const Tuple&) const = default;
};

struct TupleHash {
  size_t operator()(const Tuple& t) const;
};

struct Packet {
  Tuple tuple;
  // The IP header's destination: a source route's first hop, else the
  // tuple's remote. Conntrack knows the connection by it.
  std::array<uint8_t, 16> first_hop{};
  // The transport header or the final destination could not be read: cut
  // short, in a later fragment, behind more IPv6 extension headers than are
  // walked, or behind a source route that is malformed or of a kind not
  // known. Such a packet's socket and program cannot be found.
  bool opaque = false;
  bool syn = false;
  uint32_t seq = 0;           // TCP sequence number
  std::string_view payload;   // the transport payload (UDP data)
};

// Parses an outgoing packet (local = source); none when it is not IPv4/IPv6 or
// its IP header is cut short. IPv6 extension headers (hop-by-hop, routing,
// fragment, destination options, authentication) are walked to the transport.
std::optional<Packet> parse_packet(std::string_view ip);

// The IP header's hop limit (IPv4's TTL); 0 when the header is cut short.
unsigned hop_limit(std::string_view ip);

// Whether the transport's header starts with the two ports (TCP, UDP,
// UDP-Lite, SCTP, DCCP).
bool has_ports(uint8_t protocol);

// UDP or UDP-Lite: their sockets are found alike.
bool udp_like(uint8_t protocol);

// The connection as conntrack knows it: to the first hop.
Tuple wire_tuple(const Packet& p);

// The address as text (IPv6 in its compressed form).
std::string address_text(uint8_t family, const std::array<uint8_t, 16>& a);

}  // namespace PurlowFilter
