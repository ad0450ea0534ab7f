// Interface counters and the speed text.
#pragma once

#include <atomic>
#include <string>

namespace net {

// Mirrors Prefs.bits for the speed formatter, which may run on any thread.
extern std::atomic<bool> BITS;

// A speed in bytes per second as text: "1.5 kB/s", or "12.0 Mbps" with BITS set.
std::string fmt_speed(double bytes_per_second);

}  // namespace net
