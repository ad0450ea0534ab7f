// A conntrack message (a dump's entry or a destroy event) read for what the
// byte counts need, straight from its attributes: its original direction's
// ends, its two byte counters and whether a TCP connection is over. Read for
// every entry of every dump, most of them not counted, so nothing is copied
// or allocated.
#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <optional>

#include "extension/packet.h"

namespace PurlowFilter {

struct ConntrackEntry {
  Tuple tuple;                 // ports only where the protocol has them
  uint64_t out = 0, in = 0;    // bytes, original and reply direction
  bool tcp_over = false;       // reset, or closed from both ends
};

// Nothing for a message without the original direction's ends.
std::optional<ConntrackEntry> read_conntrack_entry(const nlmsghdr* nlh);

// Has the kernel drop, before they reach socket `fd`, the conntrack messages
// whose mark under `mask` is not `value` (a message without a mark has 0):
// the table's events of connections that are none of the reader's cost it
// nothing. False where the kernel refused the filter.
bool keep_marked(int fd, uint32_t value, uint32_t mask);

}  // namespace PurlowFilter
