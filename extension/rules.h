// The verdict on a connection: the rules table the app compiled, the block
// list, and the app, host and address of the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extension/blocklist.h"

namespace PurlowFilter {

// Hashes for lookups by string_view without building a string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

struct Rules {
  struct App {
    std::optional<bool> any;  // the app-wide verdict, if any
    TextMap<bool> hosts;      // host, domain or address → allow
  };
  TextMap<App> apps;
  std::optional<TextSet> known;  // present: asking is on
  std::optional<TextSet> gray;   // platform programs that may still be asked about

  // Reads the table the app sends. none when the text is not one JSON object,
  // repeats a key, or gives a known key a value of the wrong type.
  static std::optional<Rules> decode(std::string_view text);
};

enum class Decision { allow, deny, ask };

// The verdict on a flow whose address goes by several names: a name refused
// (by a rule or the block list) refuses it, whatever the others say, so that
// no other name can make a refused address allowed; else a name allowed lets
// it through; else it is asked about. `name`: the index of the name it is
// reported under, the first refusing one, else the first.
struct NamedDecision {
  Decision decision;
  size_t name;
};
NamedDecision decide_names(const Rules& rules, const Blocklist& blocked, std::string_view app,
                           const std::vector<std::string>& hosts, std::optional<std::string_view> ip, bool apple);

// Whether the block list or some app's rule refuses `host` or a parent domain.
bool refused_somewhere(const Rules& rules, const Blocklist& blocked, std::string_view host);

// The host and its parent domains, most specific first (views into `host`).
std::vector<std::string_view> suffixes(std::string_view host);

// The canonical text of an IPv4 or IPv6 address (zone index dropped), or none.
std::optional<std::string> canonicalIP(std::string_view text);

// `apple` is the exemption flag: true spares the program from questions.
Decision decide(const Rules& rules, const Blocklist& blocked, std::string_view app,
                std::optional<std::string_view> host, std::optional<std::string_view> ip, bool apple);

}  // namespace PurlowFilter
