/*
 * Writes the filter's report counts and the app pins as JSON, and reads the pins and the enabled
 * setting back through the strict parser. Every text goes through put_string, so app and host
 * names with broken UTF-8 or control bytes still give valid JSON. put_key, put_keys and put_number
 * build the arrays on top of it.
 */
#include "extension/events.h"

#include <charconv>

#include "extension/filter.h"
#include "extension/strict_json.h"
#include "framework/utf8.h"

namespace PurlowFilter {

void put_string(std::string& out, std::string_view raw) {
  static const char* hex = "0123456789abcdef";
  std::string repaired;
  std::string_view s = raw;
  // Invalid input is replaced by a lossy UTF-8 copy, and s then views that copy, which lives until
  // the call returns.
  if (!fw::valid_utf8(raw)) s = repaired = fw::utf8_lossy(std::string(raw));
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

void put_keys(std::string& out, const std::vector<Key>& keys) {
  out.push_back('[');
  for (const Key& key : keys) {
    // The first element is recognised by its address, so no comma goes before it.
    out += &key == keys.data() ? "[" : ",[";
    put_key(out, key);
    out.push_back(']');
  }
  out.push_back(']');
}

void put_number(std::string& out, uint64_t n) {
  // 24 bytes hold any uint64_t, which has 20 digits at most.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  // The comma goes first because each number follows a key or another number in the same array.
  out.push_back(',');
  out.append(buf, end);
}

}  // namespace

std::string event_json(const Counts& counts) {
  std::string out;
  // `ask` is dereferenced without a check, so it must be set; `ended` may be null.
  out.reserve(64 * (counts.flows.size() + counts.blocked.size() + counts.ask->size()) + 64);
  out += "{\"flows\":[";
  bool first = true;
  for (const auto& [key, bytes] : counts.flows) {
    out += first ? "[" : ",[";
    first = false;
    put_key(out, *key);
    put_number(out, bytes.first);
    put_number(out, bytes.second);
    out.push_back(']');
  }
  out += "],\"blocked\":[";
  first = true;
  for (const auto& [key, count] : counts.blocked) {
    out += first ? "[" : ",[";
    first = false;
    put_key(out, *key);
    put_number(out, count);
    out.push_back(']');
  }
  out += "],\"ask\":";
  put_keys(out, *counts.ask);
  // "ended" is left out when it is null or empty.
  if (counts.ended && !counts.ended->empty()) {
    out += ",\"ended\":";
    put_keys(out, *counts.ended);
  }
  out += "}";
  return out;
}

std::string pins_json(const TextMap<std::string>& pins) {
  std::string out = "{";
  for (const auto& [name, signer] : pins) {
    // The object starts as "{", so a size above 1 means an entry has already been written and a
    // comma is needed.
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
    // One non-string value rejects the whole text instead of dropping just that pin.
    if (!signer.is_string()) return std::nullopt;
    pins.emplace(name, signer.get<std::string>());
  }
  return pins;
}

std::optional<bool> read_setting(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc || !doc->is_boolean()) return std::nullopt;
  return doc->get<bool>();
}

}  // namespace PurlowFilter
