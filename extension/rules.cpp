/*
 * Decodes the rules JSON and decides connections against it and the block list. Every check walks
 * the candidate order of any_candidate: the host, each parent domain, then the address if it was
 * not among them. An app's own host entries are tried first, then its any flag when false, then
 * the block list, then its any flag when true, then the set of known apps. Decoding rejects a
 * value of the wrong type for a known key but ignores unknown keys.
 */
#include "extension/rules.h"

#include <arpa/inet.h>

#include <array>

#include "extension/packet.h"
#include "extension/strict_json.h"

namespace PurlowFilter {

namespace {

using nlohmann::json;

// A set of strings from an array of strings; null gives none.
bool read_set(const json& j, std::optional<TextSet>& out) {
  // Null leaves `out` unset, so an absent set stays distinct from an empty array.
  if (j.is_null()) return true;
  if (!j.is_array()) return false;
  TextSet s;
  for (const auto& e : j) {
    if (!e.is_string()) return false;
    s.insert(e.get<std::string>());
  }
  out = std::move(s);
  return true;
}

bool read_app(const json& j, Rules::App& app) {
  if (!j.is_object()) return false;
  for (const auto& [k, v] : j.items()) {
    if (k == "any") {
      if (v.is_boolean()) {
        app.any = v.get<bool>();
      } else if (!v.is_null()) {
        return false;
      }
    } else if (k == "hosts") {
      if (v.is_null()) continue;
      if (!v.is_object()) return false;
      for (const auto& [host, allow] : v.items()) {
        if (!allow.is_boolean()) return false;
        app.hosts.emplace(host, allow.get<bool>());
      }
    }
  }
  return true;
}

// Calls `f` with each candidate of a connection in order (the host, its
// parent domains, then the address unless it was among them) until `f`
// returns true. Returns whether it did. Allocates nothing.
template <class F>
bool any_candidate(std::optional<std::string_view> host, std::optional<std::string_view> ip, F&& f) {
  bool ip_seen = false;
  if (host) {
    std::string_view rest = *host;
    while (true) {
      // The address counts as tried when the host or one of its parents equals it, as when the
      // host is itself an address.
      if (ip && rest == *ip) ip_seen = true;
      if (f(rest)) return true;
      size_t dot = rest.find('.');
      // Stops at the last label or a trailing dot: "a.b.com" gives "a.b.com", "b.com", "com";
      // "com." gives only "com.".
      if (dot == std::string_view::npos || dot + 1 == rest.size()) break;
      rest.remove_prefix(dot + 1);
    }
  }
  return ip && !ip_seen && f(*ip);
}

// Whether the block list holds a candidate of the connection. The candidates
// go to it a group at a time, so that it can fetch theirs together.
bool listed(const Blocklist& blocked, std::optional<std::string_view> host, std::optional<std::string_view> ip) {
  std::array<std::string_view, Blocklist::kGroup> group;
  size_t n = 0;
  // Candidates fill a fixed array and each full group is checked at once; the remainder after the
  // walk, possibly none, is checked last. If kGroup were 4, five candidates would go as four, then
  // one.
  return any_candidate(host, ip, [&](std::string_view c) {
           group[n++] = c;
           if (n < group.size()) return false;
           n = 0;
           return blocked.contains_any(group);
         }) ||
         blocked.contains_any(std::span(group).first(n));
}

}  // namespace

// A document that is not an object, or any malformed known key, rejects the whole text.
std::optional<Rules> Rules::decode(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Rules r;
  for (const auto& [k, v] : doc->items()) {
    if (k == "apps") {
      if (v.is_null()) continue;
      if (!v.is_object()) return std::nullopt;
      for (const auto& [name, rules] : v.items()) {
        App app;
        if (!read_app(rules, app)) return std::nullopt;
        r.apps.emplace(name, std::move(app));
      }
    } else if (k == "known") {
      if (!read_set(v, r.known)) return std::nullopt;
    } else if (k == "gray") {
      if (!read_set(v, r.gray)) return std::nullopt;
    }
  }
  return r;
}

std::vector<std::string_view> suffixes(std::string_view host) {
  std::vector<std::string_view> out;
  // The lambda returns false, so every candidate is collected; the views point into `host`, which
  // must outlive the result.
  any_candidate(host, std::nullopt, [&](std::string_view c) {
    out.push_back(c);
    return false;
  });
  return out;
}

std::optional<std::string> canonicalIP(std::string_view text) {
  // The first non-empty piece between "%" signs.
  std::string piece;
  // Takes the first non-empty piece: "fe80::1%eth0" gives "fe80::1", and "%%x" skips the empty
  // pieces to "x".
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('%', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      piece = std::string(text.substr(start, end - start));
      break;
    }
    start = end + 1;
  }
  std::array<uint8_t, 16> addr{};
  // IPv4 is tried first; the parsed bytes are written back through address_text, so different
  // spellings of one address give one text.
  for (int family : {AF_INET, AF_INET6})
    if (inet_pton(family, piece.c_str(), addr.data()) == 1) return address_text(static_cast<uint8_t>(family), addr);
  return std::nullopt;
}

Decision decide(const Rules& rules, const Blocklist& blocked, std::string_view app,
                std::optional<std::string_view> host, std::optional<std::string_view> ip, bool apple) {
  auto entry = rules.apps.find(app);
  const Rules::App* own = entry == rules.apps.end() ? nullptr : &entry->second;
  if (own) {
    std::optional<bool> verdict;
    // The first candidate with an entry decides: for "a.b.com", an entry b.com=true wins over
    // com=false.
    any_candidate(host, ip, [&](std::string_view c) {
      auto h = own->hosts.find(c);
      if (h == own->hosts.end()) return false;
      verdict = h->second;
      return true;
    });
    if (verdict) return *verdict ? Decision::allow : Decision::deny;
    // An unset any flag falls through to the block list, like an app with no entry.
    if (own->any == false) return Decision::deny;
  }
  if (listed(blocked, host, ip)) return Decision::deny;
  if (own && own->any == true) return Decision::allow;
  // With `apple`, the known-set check is skipped and the app is allowed.
  if (rules.known && !apple) return rules.known->contains(app) ? Decision::allow : Decision::ask;
  return Decision::allow;
}

NamedDecision decide_names(const Rules& rules, const Blocklist& blocked, std::string_view app,
                           const std::vector<std::string>& hosts, std::optional<std::string_view> ip, bool apple) {
  // A deny returns at once with that host's index; otherwise the result is allow if any host
  // allowed, else ask, with index 0. An empty list therefore gives ask, and ["x", "y"] deciding
  // ask, then allow gives allow.
  NamedDecision out{Decision::ask, 0};
  for (size_t i = 0; i < hosts.size(); ++i) {
    Decision d = decide(rules, blocked, app, hosts[i], ip, apple);
    if (d == Decision::deny) return {d, i};
    if (d == Decision::allow) out.decision = d;
  }
  return out;
}

// True when any candidate of the host is on the block list or refused by some app's own entry; no
// address is tried.
bool refused_somewhere(const Rules& rules, const Blocklist& blocked, std::string_view host) {
  return any_candidate(host, std::nullopt, [&](std::string_view c) {
    if (blocked.contains(c)) return true;
    for (const auto& [app, own] : rules.apps)
      if (auto h = own.hosts.find(c); h != own.hosts.end() && !h->second) return true;
    return false;
  });
}

}  // namespace PurlowFilter
