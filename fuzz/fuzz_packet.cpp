// libFuzzer target: a queued packet as the filter reads it, IPv6 extension
// headers and source routes included, and the DNS queries and answers it
// carries. Only a transport with ports has them (an echo request its
// identifier as a local one), and only when not opaque;
// a source route changes the remote end alone; an answer counts only after
// its query went out on the same flow.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "extension/dns_queries.h"
#include "extension/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view ip(reinterpret_cast<const char*>(data), size);
  auto p = PurlowFilter::parse_packet(ip);
  if (!p) return 0;
  bool ports = PurlowFilter::has_ports(p->tuple.protocol);
  if (p->opaque && (p->tuple.local_port || p->tuple.remote_port || p->syn || !p->payload.empty())) __builtin_trap();
  // Without ports only an echo request has one: its identifier, as its local port.
  if (!ports && p->tuple.remote_port) __builtin_trap();
  bool icmp = p->tuple.protocol == IPPROTO_ICMP || p->tuple.protocol == IPPROTO_ICMPV6;
  if (!ports && !icmp && p->tuple.local_port) __builtin_trap();
  if (!p->payload.empty() && (p->payload.data() < ip.data() || p->payload.data() + p->payload.size() != ip.data() + ip.size()))
    __builtin_trap();
  PurlowFilter::Tuple wire = PurlowFilter::wire_tuple(*p);
  if (wire.family != p->tuple.family || wire.local != p->tuple.local || wire.remote != p->first_hop) __builtin_trap();
  PurlowFilter::DnsQueries queries;
  PurlowFilter::Tuple back = p->tuple;
  std::swap(back.local, back.remote);
  std::swap(back.local_port, back.remote_port);
  using Taught = PurlowFilter::DnsQueries::Taught;
  if (queries.answer(back, p->payload).kind != Taught::nothing) __builtin_trap();  // nothing was asked yet
  queries.sent(p->tuple, p->payload, PurlowFilter::hop_limit(ip));
  (void)queries.answer(back, p->payload);
  if (queries.answer(back, p->payload).kind != Taught::nothing) __builtin_trap();  // the same answer again
  return 0;
}
