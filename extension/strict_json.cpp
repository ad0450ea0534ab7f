/*
 * Parses JSON through nlohmann's SAX interface into a tree built by hand: each value event places
 * its value as the root or inside the innermost open object or array. Any handler returning false
 * stops the parse, so a repeated key, a binary value, a syntax error or a value past the bounds
 * makes parse_strict give nullopt.
 */
#include "extension/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace PurlowFilter {

namespace {

using nlohmann::json;

// Builds the document from SAX events, failing at a repeated key or past the
// bounds.
class Builder {
 public:
  json root;

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool b) { return put(b) != nullptr; }
  bool number_integer(json::number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(json::number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(json::number_float_t v, const std::string&) { return put(v) != nullptr; }
  bool string(std::string& s) { return put(std::move(s)) != nullptr; }
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) {
    json* j = put(json::object());
    if (!j) return false;
    open_.push_back({j, {}});
    return true;
  }
  bool key(std::string& k) {
    // Each open object keeps its own key set, so equal keys in sibling or nested objects are
    // allowed; only a repeat within one object fails.
    if (!open_.back().keys.insert(k).second) return false;
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    json* j = put(json::array());
    if (!j) return false;
    open_.push_back({j, {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Open {
    json* value;
    std::set<std::string> keys;
  };

  json* put(json v) {
    // Every value counts, containers included; open_.size() is the new value's nesting, so a value
    // inside 16 open containers is refused.
    if (++values_ > kMaxValues || open_.size() >= kMaxDepth) return nullptr;
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  std::vector<Open> open_;
  std::string key_;
  size_t values_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parse_strict(std::string_view text) {
  Builder b;
  // strict = true: anything but white space after the value fails.
  if (!json::sax_parse(text, &b, json::input_format_t::json, true)) return std::nullopt;
  return std::move(b.root);
}

}  // namespace PurlowFilter
