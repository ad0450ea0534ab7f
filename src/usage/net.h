// Interface counters, the speed text, and IP addresses.
#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Mirrors Prefs.bits for the speed formatter, which may run on any thread.
extern std::atomic<bool> BITS;

// Two byte counts: (received, sent), or (download, upload).
using Bytes = std::pair<uint64_t, uint64_t>;

// The speed history and the interface counters of the last good read.
struct Usage {
  static constexpr size_t MAX_RATES = 120;
  std::deque<std::pair<double, double>> rates;  // bytes per second, oldest first
  Bytes last{0, 0};
  // Whether `last` came from a successful read. Until one has, the next good
  // read is only a baseline: a failed read must not make all traffic since
  // boot look new.
  bool counted = false;
};

// The kernel's interface table, read afresh; none when it cannot be read.
std::optional<std::string> table();
// The summed counters of the non-loopback interfaces, or of the one named
// `adapter` ((0, 0) when none matches); none when the table cannot be read.
std::optional<Bytes> totals(const std::optional<std::string>& adapter);
// The same walk over a given table.
Bytes sum(std::string_view table, const std::optional<std::string>& adapter);
// The names of the table's interfaces an adapter setting can pick: not the
// loopback, with traffic either way, valid UTF-8; sorted, each once.
std::vector<std::string> adapters(std::string_view table);

// "1.5 kB/s", or "12.0 Mbps" while BITS is set.
std::string fmt_speed(double bytes_per_second);

// An IPv4 or IPv6 address. Orders IPv4 before IPv6, then by the bytes.
struct Ip {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 uses the first 4
  auto operator<=>(const Ip&) const = default;
};

struct IpHash {
  size_t operator()(const Ip& ip) const;
};

// The standard text forms (dotted decimal; RFC 4291 for IPv6); none otherwise.
std::optional<Ip> parse_ip(std::string_view text);
std::optional<Ip> parse_ipv4(std::string_view text);
std::optional<Ip> parse_ipv6(std::string_view text);
// Dotted decimal for IPv4, the compressed form for IPv6.
std::string text(const Ip& ip);
// The addresses shown as "Local network": 10/8, 127/8, 169.254/16, 172.16/12,
// 192.168/16, fe80::/10, fc00::/7 and ::1.
bool is_local(const Ip& ip);

}  // namespace net
