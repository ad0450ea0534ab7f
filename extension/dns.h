// Host names learnt from plain DNS answers: for every A and AAAA record of a
// response, the address and the name that was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PurlowFilter {

// (address text, question name in lower case), in the order of the records.
// Reads nothing outside `bytes`; a malformed answer ends the list.
std::vector<std::pair<std::string, std::string>> dnsAnswers(std::string_view bytes);

// The question section of a message with exactly one question whose name is
// written out (no compression pointer): the name, QTYPE and QCLASS as bytes.
// none for anything else.
std::optional<std::string_view> dnsQuestion(std::string_view bytes);
// The transaction id; the message has at least a header (dnsQuestion gave one).
uint16_t dnsId(std::string_view bytes);

}  // namespace PurlowFilter
