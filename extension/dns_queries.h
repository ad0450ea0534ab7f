// The DNS queries this machine sent, so that only their answers teach names:
// an answer counts when it comes back on the flow of a query seen going out,
// with that query's transaction id and question. Anything else (an answer
// no one asked for, or a forged one that guessed the flow but not the id and
// question) is passed on to its socket unread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "extension/packet.h"

namespace PurlowFilter {

class DnsQueries {
 public:
  static constexpr size_t kMaxPending = 4096;  // then the table starts afresh

  // A query going out on the flow `t` (local = this machine).
  void sent(const Tuple& t, std::string_view message);
  // Whether `message`, received on the flow `t` (local = the server), answers
  // a query sent; that query is then answered and forgotten.
  bool answers(const Tuple& t, std::string_view message);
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
  std::unordered_map<Key, std::string, KeyHash> pending_;  // → the question section's bytes
};

}  // namespace PurlowFilter
