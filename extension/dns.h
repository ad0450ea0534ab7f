// Host names learnt from plain DNS answers: for every A and AAAA record of a
// response, the address and every name that leads to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PurlowFilter {

// An address of an answer: the names that lead to it in lower case (the
// question, then each alias target in turn down to the record's owner) and
// the record's lifetime in seconds.
struct DnsAddress {
  std::string address;
  std::vector<std::string> names;
  uint32_t ttl = 0;
  bool operator==(const DnsAddress&) const = default;
};

// The addresses in the order of the records. A record whose owner the
// question does not lead to (through the answer's aliases) teaches nothing.
// Reads nothing outside `bytes`; a malformed record ends the list.
std::vector<DnsAddress> dnsAnswers(std::string_view bytes);

// The question section of a message with exactly one question whose name is
// written out (no compression pointer): the name, QTYPE and QCLASS as bytes.
// none for anything else.
std::optional<std::string_view> dnsQuestion(std::string_view bytes);
// The transaction id; the message has at least a header (dnsQuestion gave one).
uint16_t dnsId(std::string_view bytes);

}  // namespace PurlowFilter
