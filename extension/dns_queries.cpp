#include "extension/dns_queries.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace PurlowFilter {

namespace {

std::vector<DnsAddress> sorted(std::vector<DnsAddress> a) {
  std::sort(a.begin(), a.end(), [](const DnsAddress& x, const DnsAddress& y) {
    return std::tie(x.address, x.names) < std::tie(y.address, y.names);
  });
  return a;
}

// The lifetimes may differ between two honest answers (a cache counts down).
bool same_addresses(const std::vector<DnsAddress>& a, const std::vector<DnsAddress>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const DnsAddress& x, const DnsAddress& y) { return x.address == y.address && x.names == y.names; });
}

}  // namespace

// A query on the flow and id of one still remembered as answered teaches
// nothing: it would let a program wipe out the record a second answer is
// checked against.
void DnsQueries::sent(const Tuple& t, std::string_view message, unsigned hops) {
  auto question = dnsQuestion(message);
  if (!question || (static_cast<unsigned char>(message[2]) & 0x80)) return;  // not a query
  Key key{t, dnsId(message)};
  if (hops < min_hops_ || answered_.contains(key)) return;
  if (pending_.size() >= kMaxPending) pending_.clear();
  pending_.insert_or_assign(key, std::string(*question));
}

DnsQueries::Taught DnsQueries::answer(const Tuple& t, std::string_view message) {
  auto question = dnsQuestion(message);
  if (!question) return {};
  Tuple flow = t;
  std::swap(flow.local, flow.remote);
  std::swap(flow.local_port, flow.remote_port);
  Key key{flow, dnsId(message)};
  if (auto first = answered_.find(key); first != answered_.end())
    return first->second.question == *question ? again(first->second, sorted(dnsAnswers(message))) : Taught{};
  auto it = pending_.find(key);
  if (it == pending_.end() || it->second != *question) return {};
  Answered answered{std::move(it->second), sorted(dnsAnswers(message))};
  pending_.erase(it);
  Taught taught{Taught::teach, answered.taught};
  keep(key, std::move(answered));
  return taught;
}

// The same addresses again (a resolver's answer to a retransmitted query)
// change nothing; others void the first answer's.
DnsQueries::Taught DnsQueries::again(Answered& first, std::vector<DnsAddress> addresses) {
  if (first.voided || same_addresses(first.taught, addresses)) return {};
  first.voided = true;
  return {Taught::take_back, std::exchange(first.taught, {})};
}

void DnsQueries::keep(const Key& key, Answered answered) {
  if (answered_order_.size() >= kMaxAnswered) {
    answered_.erase(answered_order_.front());
    answered_order_.pop_front();
  }
  answered_.emplace(key, std::move(answered));
  answered_order_.push_back(key);
}

}  // namespace PurlowFilter
