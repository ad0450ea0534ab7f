// libFuzzer target: DNS answers as the filter reads them from any reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extension/dns.h"
#include "framework/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto found = PurlowFilter::dnsAnswers(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& a : found) {
    if (a.address.empty() || a.names.empty()) __builtin_trap();
    for (const auto& name : a.names)
      if (!fw::valid_utf8(name)) __builtin_trap();
  }
  return 0;
}
