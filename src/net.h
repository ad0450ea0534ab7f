// Interface counters and the speed text.
#pragma once

#include <atomic>

namespace net {

// Mirrors Prefs.bits for the speed formatter, which may run on any thread.
extern std::atomic<bool> BITS;

}  // namespace net
