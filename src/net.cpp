#include "net.h"

#include <fmt/format.h>

#include "framework/bytes.h"

namespace net {

std::atomic<bool> BITS{false};

std::string fmt_speed(double x) {
  if (BITS.load(std::memory_order_relaxed)) {
    double b = 8 * x;
    if (b < 1e3) return fmt::format("{:.0f} bps", b);
    if (b < 1e6) return fmt::format("{:.1f} kbps", b / 1e3);
    if (b < 1e9) return fmt::format("{:.1f} Mbps", b / 1e6);
    return fmt::format("{:.1f} Gbps", b / 1e9);
  }
  // Negative and NaN rates give 0; the conversion saturates at the top.
  uint64_t n = x > 0 ? (x < 0x1p64 ? static_cast<uint64_t>(x) : UINT64_MAX) : 0;
  return fw::fmt_bytes(n, 1, "/s");
}

}  // namespace net
