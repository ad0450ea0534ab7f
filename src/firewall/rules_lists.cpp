// Block lists: downloading, the line rule, joining, and the all-or-nothing refresh.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "firewall/filter.h"
#include "platform/clock.h"
#include "firewall/rules.h"

namespace rules {

namespace {

constexpr const char* MAX_BYTES = "67108864";  // 64 MiB

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `f(line)` for each line, without its "\n" and a "\r" before it.
template <class F>
void each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The next word of `s` from `pos` on, empty at the end.
std::string_view next_word(std::string_view s, size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  size_t start = pos;
  while (pos < s.size() && !is_space(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

// An IPv4 or IPv6 address in its standard text form.
bool is_address(std::string_view s) {
  std::array<char, INET6_ADDRSTRLEN> buf{};
  if (s.empty() || s.size() >= buf.size()) return false;
  bool v6 = s.find(':') != std::string_view::npos;
  // Only digits and dots can be an IPv4 address; skip the parser for names.
  if (!v6 && s.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  std::memcpy(buf.data(), s.data(), s.size());
  unsigned char out[16];
  return inet_pton(v6 ? AF_INET6 : AF_INET, buf.data(), out) == 1;
}

// The name of a "||name^options" line (without its "||"); none when an
// option is one that narrows the block to some requests only.
std::optional<std::string_view> filter_name(std::string_view s) {
  size_t caret = s.find('^');
  std::string_view name = s.substr(0, caret);
  std::string_view tail = caret == std::string_view::npos ? std::string_view() : s.substr(caret + 1);
  while (!tail.empty() && tail.front() == '|') tail.remove_prefix(1);
  if (!tail.empty() && tail.front() == '$') tail.remove_prefix(1);
  static constexpr std::string_view ALLOWED[] = {"", "3p", "all", "doc", "document", "important", "third-party"};
  while (true) {
    size_t comma = tail.find(',');
    std::string_view word = tail.substr(0, comma);
    if (std::find(std::begin(ALLOWED), std::end(ALLOWED), word) == std::end(ALLOWED)) return std::nullopt;
    if (comma == std::string_view::npos) return name;
    tail.remove_prefix(comma + 1);
  }
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The domain one line of a list gives, if any.
std::optional<std::string> line_domain(std::string_view line) {
  line = trim(line.substr(0, line.find('#')));
  if (line.starts_with("||")) {
    auto name = filter_name(line.substr(2));
    if (!name) return std::nullopt;
    line = *name;
  }
  size_t pos = 0;
  std::string_view first = next_word(line, pos);
  std::string_view second = next_word(line, pos);
  std::string_view candidate = first;
  if (!second.empty()) {
    if (!is_address(first)) return std::nullopt;
    candidate = second;
  }
  while (!candidate.empty() && candidate.back() == '.') candidate.remove_suffix(1);
  if (candidate.find('.') == std::string_view::npos) return std::nullopt;
  std::string out(candidate);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!name_char(c)) return std::nullopt;
  }
  if (is_address(out)) return std::nullopt;
  return out;
}

// One list of a run: its names, downloaded now or, when that failed, its last
// good copy (none: it never had one).
struct Fetched {
  std::string url;
  std::vector<std::string> names;
  bool fresh = false;
};
using Outcome = std::vector<Fetched>;

std::vector<std::string> names_of(std::string_view text) {
  std::vector<std::string> names;
  auto read = json::parse(text, [&](json::Reader& r) {
    return r.array([&](size_t) { return r.read(names.emplace_back()); });
  });
  if (!read) names.clear();
  return names;
}

// The names of a block-list text, counted without reading them out, so a
// list of millions costs one pass over its bytes whether it goes in or not.
uint64_t names_in(std::string_view text) {
  uint64_t quotes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // an escape, inside a string: the next byte is not a quote that ends it
    } else if (text[i] == '"') {
      ++quotes;
    }
  }
  return quotes / 2;
}

// Runs on the background executor: the downloads and the copies they keep.
Outcome download_lists(const std::vector<std::string>& urls) {
  Outcome outcome;
  for (const auto& url : urls) {
    Fetched f{url, {}, false};
    if (auto text = fetch(url)) {
      f.names = parse_list(with_includes(url, *text));
      f.fresh = true;
      store::write_bytes(good_copy(url), blocklist_text(f.names));
    } else if (auto copy = store::read_bytes(good_copy(url))) {
      f.names = names_of(*copy);
    }
    outcome.push_back(std::move(f));
  }
  return outcome;
}

// A list that fails keeps its last good copy in the joined list; every other
// list goes through.
void finish_lists(fw::App& app, Outcome outcome) {
  int64_t now = platform::clock().wall();
  bool again = false, made_here = false;
  edit_quietly(app, [&](Firewall& fw) {
    again = fw.refetch;
    fw.fetching = fw.refetch = false;
    if (!again) made_here = std::exchange(fw.fetch_made_here, false);
    for (const Fetched& f : outcome) {
      auto list = std::find_if(fw.lists.begin(), fw.lists.end(), [&](const List& l) { return l.url == f.url; });
      if (list == fw.lists.end()) continue;
      list->domains = f.names.size();
      list->failed = f.fresh ? 0 : now;
      if (f.fresh) list->updated = now;
    }
  });
  if (again) return fetch_lists(app);
  std::vector<std::string> all;
  for (Fetched& f : outcome) std::move(f.names.begin(), f.names.end(), std::back_inserter(all));
  std::string text = blocklist_text(std::move(all));
  bool goes = made_here || may_send(app);
  if (goes && !send_blocklist(app, text)) return;  // the stored one stays the last that went in
  // Held, it is kept here and goes nowhere: a list goes in as it is made, never
  // with a later change.
  store::write_bytes(store::file("blocklist.json"), text);
  app.global<Firewall>().list_sent |= goes;  // shown nowhere: no observer is told
}

}  // namespace

bool is_http(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::optional<std::string> fetch(const std::string& url) {
  if (!is_http(url)) return std::nullopt;
  return networks::run("/usr/bin/curl", {"-sfL", "--max-time", "60", "--proto", "=http,https", "--proto-redir",
                                         "=http,https", "--max-filesize", MAX_BYTES, "--url", url});
}

std::string with_includes(const std::string& url, const std::string& text) {
  size_t slash = url.rfind('/');
  std::string base = slash == std::string::npos ? url : url.substr(0, slash + 1);
  std::string out = text + "\n";
  bool first = true;
  each_line(text, [&](std::string_view line) {
    if (!line.starts_with("!#include ")) return;
    std::string_view path = trim(line.substr(10));
    if (path.find("..") != std::string_view::npos || path.find(':') != std::string_view::npos) return;
    auto included = fetch(base + std::string(path));
    if (!included) return;
    if (!first) out += '\n';
    out += *included;
    first = false;
  });
  return out;
}

std::vector<std::string> parse_list(std::string_view text) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  each_line(text, [&](std::string_view line) {
    if (auto name = line_domain(line)) names.push_back(std::move(*name));
  });
  return names;
}

std::string blocklist_text(std::vector<std::string> names) {
  // Each name with its first 8 bytes as a big-endian number, which orders as
  // the bytes do: the sort reads the strings themselves only where two
  // prefixes are equal.
  struct Entry {
    uint64_t prefix;
    std::string_view name;
  };
  std::vector<Entry> order;
  order.reserve(names.size());
  size_t bytes = 2;
  for (const auto& name : names) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    order.push_back({prefix, name});
    bytes += name.size() + 3;
  }
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.name < b.name;
  });
  std::string out = "[";
  out.reserve(bytes);
  for (size_t k = 0; k < order.size(); ++k) {
    // The names are read in scattered order: ask for them a little ahead.
    if (k + 16 < order.size()) __builtin_prefetch(order[k + 16].name.data());
    const Entry& e = order[k];
    if (k > 0 && order[k - 1].prefix == e.prefix && order[k - 1].name == e.name) continue;
    if (out.size() > 1) out += ',';
    json::escape_into(out, e.name);
  }
  out += ']';
  return out;
}

bool send_blocklist(fw::App& app, const std::string& text) {
  auto sent = filter::send(true, text);
  if (!sent) std::fprintf(stderr, "Purlow: %s\n", sent.error().message.c_str());
  uint64_t names = names_in(text);
  std::optional<Firewall::Refused> refused;
  if (!sent) refused = Firewall::Refused{names, text.size()};
  std::optional<uint64_t> held = app.global<Firewall>().held;
  if (sent) held = names;
  const Firewall& now = app.global<Firewall>();
  if (now.refused != refused || now.held != held || (sent && now.sent_names != held))
    app.update_global<Firewall>([&](Firewall& fw, fw::App&) {
      fw.refused = refused;
      fw.held = held;
      if (sent) fw.sent_names = held;
    });
  return sent.ok();
}

std::string good_copy(const std::string& url) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same name in every build
  for (unsigned char c : url) hash = (hash ^ c) * 1099511628211ull;
  return store::file(fmt::format("blocklist-{:016x}.json", hash));
}

void fetch_lists(fw::App& app, bool made_here) {
  std::vector<std::string> urls;
  bool start = app.update_global<Firewall>([&](Firewall& fw, fw::App&) {
    fw.fetch_made_here = fw.fetch_made_here || made_here;
    if (fw.fetching) {
      fw.refetch = true;
      return false;
    }
    for (const auto& list : fw.lists) urls.push_back(list.url);
    fw.fetching = true;
    fw.lists_tried = platform::clock().wall();
    return true;
  });
  if (!start) return;
  app.spawn([urls = std::move(urls)] { return download_lists(urls); },
            [](Outcome outcome, fw::App& a) { finish_lists(a, std::move(outcome)); });
}

}  // namespace rules
