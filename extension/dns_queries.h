// The DNS queries this machine sent, so that only their answers teach names:
// an answer counts when it comes back on the flow of a query seen going out,
// with that query's transaction id and question. Anything else (an answer
// no one asked for, or a forged one that guessed the flow but not the id and
// question) is passed on to its socket unread.
//
// A program picks its query's flow and id itself, so a host that can forge
// the resolver's address may answer first: plain DNS cannot be told from
// such an answer. Two checks make that harder. A query that leaves with a
// hop limit below this machine's default, which may stop short of the
// resolver so that only the forger answers, teaches nothing. And an answered
// query is kept: a second answer to it that gives other addresses (the real
// resolver's, after a forged one, or the other way round) voids what the
// first taught, and neither teaches again.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extension/dns.h"
#include "extension/packet.h"

namespace PurlowFilter {

class DnsQueries {
 public:
  static constexpr size_t kMaxPending = 4096;   // then the table starts afresh
  static constexpr size_t kMaxAnswered = 1024;  // then the oldest answered goes first

  // `min_hops`: the hop limit a query needs to teach.
  explicit DnsQueries(unsigned min_hops = 0) : min_hops_(min_hops) {}

  // A query going out on the flow `t` (local = this machine) with the IP
  // header's hop limit (TTL) `hops`.
  void sent(const Tuple& t, std::string_view message, unsigned hops);

  // What an answer does with the names.
  struct Taught {
    enum Kind { nothing, teach, take_back } kind = nothing;
    std::vector<DnsAddress> addresses;  // teach: the answer's; take_back: those the first answer taught
  };
  // `message`, received on the flow `t` (local = the server): the answer to
  // a query sent teaches its addresses; a second one, with other addresses,
  // takes back what the first taught.
  Taught answer(const Tuple& t, std::string_view message);
  size_t pending() const { return pending_.size(); }

 private:
  struct Key {
    Tuple flow;
    uint16_t id;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return TupleHash{}(k.flow) ^ k.id; }
  };
  struct Answered {
    std::string question;
    std::vector<DnsAddress> taught;  // sorted; cleared once a second answer voided it
    bool voided = false;
  };
  Taught again(Answered& first, std::vector<DnsAddress> addresses);
  void keep(const Key& key, Answered answered);

  unsigned min_hops_;
  std::unordered_map<Key, std::string, KeyHash> pending_;  // → the question section's bytes
  std::unordered_map<Key, Answered, KeyHash> answered_;
  std::deque<Key> answered_order_;  // oldest first
};

}  // namespace PurlowFilter
