/*
 * Reads the kernel's interface table, sums its traffic counters, lists adapter names, formats
 * speeds, and parses, prints, hashes and classifies IP addresses. `table` asks for the size, then
 * fills a buffer. `sum` and `adapters` step through records by each record's length field,
 * stopping at a zero length or one that runs past the end. `totals` chains `table` and `sum`.
 */
#include "usage/net.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/bytes.h"
#include "framework/utf8.h"
#include "platform/iflist.h"

namespace net {

// fmt_speed reads it relaxed: only the flag itself matters, and no other data is ordered with it.
std::atomic<bool> BITS{false};

namespace {

// Copies bytes, so the record needs no alignment. The caller keeps at + sizeof(T) within `s`.
template <class T>
T load(std::string_view s, size_t at) {
  T v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}

// The interface name in the address record behind the header, when it fits.
std::optional<std::string_view> name_of(std::string_view table, size_t offset, size_t length) {
  namespace f = platform::iflist;
  // Clamps a record that claims more than remains to the table's end.
  size_t end = std::min(offset + length, table.size());
  if (end <= offset + f::HEADER) return std::nullopt;
  std::string_view address = table.substr(offset + f::HEADER, end - offset - f::HEADER);
  if (address.size() <= f::NAME) return std::nullopt;
  // The name's length comes from one byte of the record, and the next check keeps those bytes
  // within it.
  size_t n = static_cast<uint8_t>(address[f::NAME_LENGTH]);
  if (address.size() < f::NAME + n) return std::nullopt;
  std::string_view name = address.substr(f::NAME, n);
  if (!fw::valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> table() {
  auto& list = platform::interface_list();
  size_t size = 0;
  // A null buffer only asks for the size. The second read may return fewer bytes, so the buffer is
  // cut to what arrived.
  if (list.read(nullptr, &size) != 0) return std::nullopt;
  std::string buf(size, '\0');
  size_t got = size;
  if (list.read(buf.data(), &got) != 0) return std::nullopt;
  buf.resize(std::min(got, buf.size()));
  return buf;
}

Bytes sum(std::string_view t, const std::optional<std::string>& adapter) {
  namespace f = platform::iflist;
  Bytes sums{0, 0};
  // The break below keeps `at` at most t.size(), so the subtraction cannot wrap.
  for (size_t at = 0; t.size() - at >= f::HEADER;) {
    auto length = load<uint16_t>(t, at + f::LENGTH);
    // A zero length would never advance the walk.
    if (length == 0) break;
    bool counted = load<uint8_t>(t, at + f::TYPE) == f::INFO2 && !(load<uint32_t>(t, at + f::FLAGS) & f::LOOPBACK);
    // A record without a readable name gives none, which never equals the adapter, so it is
    // skipped.
    if (counted && adapter) counted = name_of(t, at, length) == std::string_view(*adapter);
    if (counted) {
      sums.first += load<uint64_t>(t, at + f::IBYTES);
      sums.second += load<uint64_t>(t, at + f::OBYTES);
    }
    at += length;
    if (at > t.size()) break;
  }
  return sums;
}

std::vector<std::string> adapters(std::string_view t) {
  namespace f = platform::iflist;
  std::vector<std::string> names;
  for (size_t at = 0; t.size() - at >= f::HEADER;) {
    auto length = load<uint16_t>(t, at + f::LENGTH);
    if (length == 0) break;
    bool used = load<uint64_t>(t, at + f::IBYTES) != 0 || load<uint64_t>(t, at + f::OBYTES) != 0;
    if (load<uint8_t>(t, at + f::TYPE) == f::INFO2 && !(load<uint32_t>(t, at + f::FLAGS) & f::LOOPBACK) && used)
      if (auto name = name_of(t, at, length)) names.emplace_back(*name);
    at += length;
    if (at > t.size()) break;
  }
  // An interface found in several records is listed once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<Bytes> totals(const std::optional<std::string>& adapter) {
  auto t = table();
  if (!t) return std::nullopt;
  return sum(*t, adapter);
}

std::string fmt_speed(double x) {
  if (BITS.load(std::memory_order_relaxed)) {
    double b = 8 * x;
    // Units are decimal: 187500 bytes/s is 1.5e6 bits, giving "1.5 Mbps".
    if (b < 1000) return fmt::format("{:.0f} bps", b);
    if (b < 1e6) return fmt::format("{:.1f} kbps", b / 1e3);
    if (b < 1e9) return fmt::format("{:.1f} Mbps", b / 1e6);
    return fmt::format("{:.1f} Gbps", b / 1e9);
  }
  // Negative and NaN give 0; the conversion saturates at the top.
  uint64_t n = !(x > 0) ? 0 : x >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(x);
  return fw::fmt_bytes(n, 1, "/s");
}

size_t IpHash::operator()(const Ip& ip) const {
  uint64_t a, b;
  std::memcpy(&a, ip.bytes.data(), 8);
  std::memcpy(&b, ip.bytes.data() + 8, 8);
  // The first half is multiplied before the xor, so swapping the halves changes the hash. The v6
  // bit keeps IPv4 and IPv6 apart when their bytes match.
  return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b ^ (ip.v6 ? 1 : 0));
}

namespace {

std::optional<Ip> parse_family(std::string_view text, int family) {
  char buf[INET6_ADDRSTRLEN + 1];
  // inet_pton needs a NUL-terminated string, and longer text cannot be an address.
  if (text.size() >= sizeof buf) return std::nullopt;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  Ip ip;
  // IPv4 fills only the first 4 bytes, and the rest stay zero, so equal addresses compare and hash
  // alike.
  ip.v6 = family == AF_INET6;
  if (::inet_pton(family, buf, ip.bytes.data()) != 1) return std::nullopt;
  return ip;
}

}  // namespace

std::optional<Ip> parse_ipv4(std::string_view text) { return parse_family(text, AF_INET); }
std::optional<Ip> parse_ipv6(std::string_view text) { return parse_family(text, AF_INET6); }

std::optional<Ip> parse_ip(std::string_view text) {
  if (auto ip = parse_ipv4(text)) return ip;
  return parse_ipv6(text);
}

std::string text(const Ip& ip) {
  char buf[INET6_ADDRSTRLEN];
  ::inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buf, sizeof buf);
  return buf;
}

bool is_local(const Ip& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) {
    // (b[1] & 0xF0) == 16 covers 172.16 to 172.31; 172.20 gives 0x14 & 0xF0 = 0x10.
    return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
           (b[0] == 192 && b[1] == 168);
  }
  static const std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // fe80::/10 needs the top two bits of b[1] to be 10. `& 0xFE` takes both fc and fd for fc00::/7.
  return (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC || b == loopback;
}

}  // namespace net
