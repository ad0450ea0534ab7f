/*
 * Parses a text reading of cumulative per-process and per-connection byte counters into a Sample,
 * and differences two Samples per app and per app and host. Each line is a label followed by
 * received and sent counts, separated by commas. A process line's label ends in ".pid"; tcp, udp
 * and quic lines belong to the last accepted process line above them. deltas and host_deltas
 * subtract the earlier reading only where a pid keeps its name, so a reused pid counts from zero.
 * Live::make turns the differences into per-second rates, busiest first.
 */
#include "usage/apps.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <limits>

#include "framework/utf8.h"

namespace apps {
namespace {

// Digits with one optional leading "+"; no overflow.
std::optional<uint64_t> count(std::string_view s) {
  // For example "+42" gives 42, while "", "+" and "4a" give none; from_chars fails above 2^64-1,
  // so overflow gives none too.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

// A signed 32-bit decimal number with an optional sign.
std::optional<int32_t> pid_of(std::string_view s) {
  bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  auto v = count(s);
  // count would accept one more '+', so this test rejects "-+5" and "++5".
  if (!v || s.starts_with('+')) return std::nullopt;
  // For negatives the limit is 2147483648, so "-2147483648" parses while "2147483648" does not.
  int64_t max = negative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
  if (*v > static_cast<uint64_t>(max)) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v));
}

size_t scalars(std::string_view s) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx); for example "é" is 2 bytes
  // but 1 scalar.
  return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
}

bool is_connection(std::string_view label) {
  size_t space = label.find(' ');
  if (space == std::string_view::npos) return false;
  // The prefix must end at or before the first space: "tcp4 a<->b" qualifies, while "tcp" with no
  // space does not.
  return (space >= 3 && (label.starts_with("tcp") || label.starts_with("udp"))) ||
         (space >= 4 && label.starts_with("quic"));
}

struct Fields {
  std::string_view label;
  uint64_t received, sent;
};

std::optional<Fields> fields(std::string_view line) {
  // At least two commas are needed; the sent field ends at a third comma if there is one. For
  // example "curl.123,10,20,x" gives the label "curl.123", 10 and 20.
  size_t a = line.find(',');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = line.find(',', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  size_t c = line.find(',', b + 1);
  auto received = count(line.substr(a + 1, b - a - 1));
  auto sent = count(line.substr(b + 1, c == std::string_view::npos ? std::string_view::npos : c - b - 1));
  if (!received || !sent) return std::nullopt;
  return Fields{line.substr(0, a), *received, *sent};
}

// The app name of a process line's process; none drops the process.
std::optional<std::string> process_name(std::string_view label_name, int32_t pid, const Sample* previous,
                                        const PathOf& path_of) {
  // A non-empty executable path wins, after a lossy UTF-8 conversion.
  if (auto path = path_of(pid); path && !path->empty()) return app_name(fw::utf8_lossy(std::move(*path)));
  if (previous) {
    if (auto it = previous->processes.find(pid); it != previous->processes.end()) return it->second.name;
  }
  // Otherwise the label's name is used only when it is at most 14 scalars long; a longer one drops
  // the process.
  if (scalars(label_name) <= 14) return std::string(label_name);
  return std::nullopt;
}

// The remote address of a connection label; none when it has none.
std::optional<net::Ip> remote_address(std::string_view label) {
  size_t space = label.find(' ');
  // Callers pass only labels in which is_connection found a space, so `space` is never npos here.
  std::string_view rest = label.substr(space + 1);
  size_t arrow = rest.find("<->");
  // With no "<->" the remote is "*", which has no separator, so the result is none.
  std::string_view remote = arrow == std::string_view::npos ? "*" : rest.substr(arrow + 3);
  char separator = label[space - 1] == '6' ? '.' : ':';
  size_t at = remote.rfind(separator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view address = remote.substr(0, at);
  // Any "%" zone suffix is cut off before the address is parsed.
  return net::parse_ip(address.substr(0, address.find('%')));
}

void subtract_into(net::Bytes& sum, uint64_t received, uint64_t sent, net::Bytes base) {
  // A counter that went down adds 0 instead of wrapping around.
  sum.first += received > base.first ? received - base.first : 0;
  sum.second += sent > base.second ? sent - base.second : 0;
}

template <class Map>
void drop_zeros(Map& m) {
  std::erase_if(m, [](const auto& e) { return e.second.first == 0 && e.second.second == 0; });
}

}  // namespace

size_t ConnectionKeyHash::operator()(const ConnectionKey& k) const {
  return std::hash<std::string>()(k.label) * 31 + static_cast<uint32_t>(k.pid);
}

std::string app_name(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  for (auto p : parts)
    if (p.ends_with(".app")) return std::string(p.substr(0, p.size() - 4));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (!it->empty() && *it != "versions" && !(it->front() >= '0' && it->front() <= '9')) return std::string(*it);
  return std::string(path);
}

Sample parse(std::string_view text, const Sample* previous, const PathOf& path_of) {
  Sample out;
  // The process that the following connection lines belong to.
  int32_t current = 0;
  // Set only by an accepted process line, and cleared by a dropped one, so the connections of a
  // dropped process are skipped rather than given to an earlier process.
  bool have_current = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Strips the '\r' of CRLF line endings.
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto f = fields(line);
    if (!f) continue;
    if (is_connection(f->label)) {
      if (!have_current) continue;
      if (auto address = remote_address(f->label))
        out.connections.insert_or_assign(ConnectionKey{current, std::string(f->label)},
                                         Connection{*address, f->received, f->sent});
      continue;
    }
    // Splits at the last dot: "my.app.123" gives the name "my.app" and pid 123; a label ending in
    // a dot is skipped.
    size_t dot = f->label.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == f->label.size()) continue;
    auto pid = pid_of(f->label.substr(dot + 1));
    if (!pid) continue;
    auto name = process_name(f->label.substr(0, dot), *pid, previous, path_of);
    have_current = name.has_value();
    if (!name) continue;
    // If a pid repeats, its last line wins.
    out.processes.insert_or_assign(*pid, Process{std::move(*name), f->received, f->sent});
    current = *pid;
  }
  return out;
}

AppBytes deltas(const Sample& now, const Sample& before) {
  AppBytes out;
  for (const auto& [pid, p] : now.processes) {
    net::Bytes base{0, 0};
    // Subtracts the previous reading only when the pid was there before under the same name;
    // otherwise the whole cumulative count is taken as new.
    if (auto it = before.processes.find(pid); it != before.processes.end() && it->second.name == p.name)
      base = {it->second.received, it->second.sent};
    // Processes that share a name add into one entry.
    subtract_into(out[p.name], p.received, p.sent, base);
  }
  drop_zeros(out);
  return out;
}

hosts::AppIpBytes host_deltas(const Sample& now, const Sample& before) {
  hosts::AppIpBytes out;
  for (const auto& [key, c] : now.connections) {
    auto process = now.processes.find(key.pid);
    // A connection whose pid has no process entry in `now` is skipped.
    if (process == now.processes.end()) continue;
    const std::string& name = process->second.name;
    net::Bytes base{0, 0};
    auto was = before.processes.find(key.pid);
    // The base comes from the same connection key, and only if the pid kept its name; otherwise
    // the connection counts from zero.
    if (was != before.processes.end() && was->second.name == name) {
      if (auto it = before.connections.find(key); it != before.connections.end())
        base = {it->second.received, it->second.sent};
    }
    subtract_into(out[hosts::AppIp{name, c.address}], c.received, c.sent, base);
  }
  drop_zeros(out);
  return out;
}

Live Live::make(const AppBytes& deltas, double seconds) {
  Live live;
  live.rates.reserve(deltas.size());
  for (const auto& [name, bytes] : deltas)
    live.rates.push_back({name, {static_cast<double>(bytes.first) / seconds, static_cast<double>(bytes.second) / seconds}});
  std::sort(live.rates.begin(), live.rates.end(), [](const auto& a, const auto& b) {
    // Sorted by total bytes per second, largest first, with ties broken by name in ascending
    // order.
    auto order = std::strong_order(b.second.first + b.second.second, a.second.first + a.second.second);
    return order != 0 ? order < 0 : a.first < b.first;
  });
  return live;
}

}  // namespace apps
