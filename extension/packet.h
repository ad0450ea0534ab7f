// The connection a queued packet opens: addresses, ports and protocol read from
// its IPv4 or IPv6 header.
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
  bool operator==(const Tuple&) const = default;
};

struct TupleHash {
  size_t operator()(const Tuple& t) const;
};

struct Packet {
  Tuple tuple;
  // The TCP or UDP header could not be read: cut short, in a later fragment,
  // or behind more IPv6 extension headers than are walked. Such a packet has
  // no ports, so its socket and program cannot be found.
  bool opaque = false;
  bool syn = false;
  uint32_t seq = 0;           // TCP sequence number
  std::string_view payload;   // the transport payload (UDP data)
};

// Parses an outgoing packet (local = source); none when it is not IPv4/IPv6 or
// its IP header is cut short. IPv6 extension headers (hop-by-hop, routing,
// fragment, destination options, authentication) are walked to the transport.
std::optional<Packet> parse_packet(std::string_view ip);

// The address as text (IPv6 in its compressed form).
std::string address_text(uint8_t family, const std::array<uint8_t, 16>& a);

}  // namespace PurlowFilter
