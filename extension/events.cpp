#include "extension/events.h"

#include "extension/dns.h"
#include "extension/filter.h"
#include "extension/strict_json.h"

namespace PurlowFilter {

void put_string(std::string& out, std::string_view raw) {
  static const char* hex = "0123456789abcdef";
  std::string s = valid_utf8(raw);
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

namespace {

void put_key(std::string& out, const Key& k) {
  put_string(out, k.app);
  out.push_back(',');
  put_string(out, k.host);
}

}  // namespace

std::string event_json(const Counts& counts) {
  std::string out = "{\"flows\":[";
  bool first = true;
  for (const auto& [key, bytes] : counts.flows) {
    out += first ? "[" : ",[";
    first = false;
    put_key(out, *key);
    out += "," + std::to_string(bytes.first) + "," + std::to_string(bytes.second) + "]";
  }
  out += "],\"blocked\":[";
  first = true;
  for (const auto& [key, count] : counts.blocked) {
    out += first ? "[" : ",[";
    first = false;
    put_key(out, *key);
    out += "," + std::to_string(count) + "]";
  }
  out += "],\"ask\":[";
  first = true;
  for (const Key& key : *counts.ask) {
    out += first ? "[" : ",[";
    first = false;
    put_key(out, key);
    out += "]";
  }
  out += "]}";
  return out;
}

std::string pins_json(const TextMap<std::string>& pins) {
  std::string out = "{";
  for (const auto& [name, signer] : pins) {
    if (out.size() > 1) out.push_back(',');
    put_string(out, name);
    out.push_back(':');
    put_string(out, signer);
  }
  out.push_back('}');
  return out;
}

std::optional<TextMap<std::string>> read_pins(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  TextMap<std::string> pins;
  for (const auto& [name, signer] : doc->items()) {
    if (!signer.is_string()) return std::nullopt;
    pins.emplace(name, signer.get<std::string>());
  }
  return pins;
}

}  // namespace PurlowFilter
