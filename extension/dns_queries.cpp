#include "extension/dns_queries.h"

#include <utility>

#include "extension/dns.h"

namespace PurlowFilter {

void DnsQueries::sent(const Tuple& t, std::string_view message) {
  auto question = dnsQuestion(message);
  if (!question || (static_cast<unsigned char>(message[2]) & 0x80)) return;  // not a query
  if (pending_.size() >= kMaxPending) pending_.clear();
  pending_.insert_or_assign(Key{t, dnsId(message)}, std::string(*question));
}

bool DnsQueries::answers(const Tuple& t, std::string_view message) {
  auto question = dnsQuestion(message);
  if (!question) return false;
  Tuple flow = t;
  std::swap(flow.local, flow.remote);
  std::swap(flow.local_port, flow.remote_port);
  auto it = pending_.find(Key{flow, dnsId(message)});
  if (it == pending_.end() || it->second != *question) return false;
  pending_.erase(it);
  return true;
}

}  // namespace PurlowFilter
