// Asking the kernel for a router's hardware address: the neighbour table has
// an entry only once traffic went to the address, and loses it when it
// expires.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

// Sends one empty datagram towards the IPv4 `address` (the discard port), so
// the kernel resolves its hardware address, then waits until `resolved` says
// so, asking it again on every change of the neighbour table, for `wait` at
// most. Returns what `resolved` last said.
bool resolve_neighbour(const std::string& address, std::chrono::milliseconds wait,
                       const std::function<bool()>& resolved);

}  // namespace platform
