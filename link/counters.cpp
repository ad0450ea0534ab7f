/*
 * Turns the per-process counters table into the text of a counters frame and back. encode writes
 * each process line followed by its host lines. decode walks the lines in order, splits each one
 * with word, parses its fields with number, and refuses the whole payload at the first line it
 * cannot read.
 */
#include "link/counters.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace counters {

namespace {

constexpr std::string_view kHeader = "purlow-counters 1";

template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Refuses empty text, text with anything after the digits ("12x") and a value outside T's range.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The next space-separated word of `line`, taken off its front.
std::string_view word(std::string_view& line) {
  // Two spaces in a row give an empty word, which number then refuses.
  size_t sp = line.find(' ');
  std::string_view w = line.substr(0, sp);
  line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  return w;
}

bool numeric_address(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::optional<Process> process_line(std::string_view line) {
  auto pid = number<int32_t>(word(line));
  auto received = number<uint64_t>(word(line));
  auto sent = number<uint64_t>(word(line));
  if (!pid || *pid <= 0 || !received || !sent) return std::nullopt;
  // The name is everything left after the three numbers, spaces included: "42 100 7 my app" gives
  // the name "my app".
  return Process{*pid, std::string(line), *received, *sent, {}};
}

std::optional<Host> host_line(std::string_view line) {
  std::string_view protocol = word(line);
  std::string address(word(line));
  auto received = number<uint64_t>(word(line));
  // The sent count takes the rest of the line, so a fifth word makes the line malformed.
  auto sent = number<uint64_t>(line);
  if ((protocol != "tcp" && protocol != "udp") || !numeric_address(address) || !received || !sent) return std::nullopt;
  return Host{protocol == "udp", std::move(address), *received, *sent};
}

}  // namespace

std::string encode(const Table& table) {
  std::string out(kHeader);
  out += '\n';
  for (const Process& p : table) {
    std::string name = p.name;
    // A line break would split the record; the name comes last on its line so that spaces in it
    // survive.
    std::replace(name.begin(), name.end(), '\n', '_');
    out += "p " + std::to_string(p.pid) + ' ' + std::to_string(p.received) + ' ' + std::to_string(p.sent) + ' ' + name + '\n';
    for (const Host& h : p.hosts)
      out += std::string("h ") + (h.udp ? "udp " : "tcp ") + h.address + ' ' + std::to_string(h.received) + ' ' +
             std::to_string(h.sent) + '\n';
  }
  return out;
}

std::optional<Table> decode(std::string_view payload) {
  size_t nl = payload.find('\n');
  // Requiring a final line break means every line below finds its own '\n', so remove_prefix(nl +
  // 1) never runs past the end.
  if (nl == std::string_view::npos || payload.substr(0, nl) != kHeader || payload.back() != '\n') return std::nullopt;
  payload.remove_prefix(nl + 1);
  Table table;
  while (!payload.empty()) {
    nl = payload.find('\n');
    std::string_view line = payload.substr(0, nl);
    payload.remove_prefix(nl + 1);
    std::string_view kind = word(line);
    if (kind == "p") {
      auto p = process_line(line);
      if (!p) return std::nullopt;
      table.push_back(std::move(*p));
    } else if (kind == "h" && !table.empty()) {
      auto h = host_line(line);
      if (!h) return std::nullopt;
      table.back().hosts.push_back(std::move(*h));
    } else {
      return std::nullopt;
    }
  }
  return table;
}

}  // namespace counters
