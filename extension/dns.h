// Host names learnt from plain DNS answers: for every A and AAAA record of a
// response, the address and the name that was asked for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PurlowFilter {

// (address text, question name in lower case), in the order of the records.
// Reads nothing outside `bytes`; a malformed answer ends the list.
std::vector<std::pair<std::string, std::string>> dnsAnswers(std::string_view bytes);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

}  // namespace PurlowFilter
