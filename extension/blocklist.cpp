#include "extension/blocklist.h"

#include <nlohmann/json.hpp>

namespace PurlowFilter {

namespace {

size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

// SAX events of the one array: every element a string, nothing nested.
class BlocklistBuilder {
 public:
  using json = nlohmann::json;
  explicit BlocklistBuilder(Blocklist& out, size_t text_size) : out_(out) { out_.names_.reserve(text_size); }

  bool start_array(size_t) { return !started_ && (started_ = true); }
  bool end_array() { return true; }
  bool string(std::string& s) {
    if (!started_ || out_.names_.size() + s.size() >= Blocklist::kEmpty || entries.size() >= Blocklist::kMaxEntries)
      return false;
    entries.push_back({static_cast<uint32_t>(out_.names_.size()), static_cast<uint32_t>(s.size())});
    out_.names_.append(s);
    return true;
  }
  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(json::number_integer_t) { return false; }
  bool number_unsigned(json::number_unsigned_t) { return false; }
  bool number_float(json::number_float_t, const std::string&) { return false; }
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) { return false; }
  bool key(std::string&) { return false; }
  bool end_object() { return false; }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::vector<Blocklist::Slot> entries;

 private:
  Blocklist& out_;
  bool started_ = false;
};

std::optional<Blocklist> Blocklist::decode(std::string_view text) {
  Blocklist b;
  BlocklistBuilder builder(b, text.size());
  if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  b.build(builder.entries);
  return b;
}

void Blocklist::build(const std::vector<Slot>& entries) {
  size_t cap = 16;
  while (cap < entries.size() * 2) cap *= 2;
  slots_.assign(cap, Slot{});
  std::string packed;  // the distinct names only
  packed.reserve(names_.size());
  for (const Slot& e : entries) {
    std::string_view name = at(e);
    size_t i = hash(name) & (cap - 1);
    for (; slots_[i].off != kEmpty; i = (i + 1) & (cap - 1))
      if (slots_[i].len == e.len && std::string_view(packed.data() + slots_[i].off, e.len) == name) break;
    if (slots_[i].off != kEmpty) continue;  // a repeat
    slots_[i] = {static_cast<uint32_t>(packed.size()), e.len};
    packed.append(name);
    ++count_;
  }
  packed.shrink_to_fit();
  names_ = std::move(packed);
}

bool Blocklist::contains(std::string_view name) const {
  if (slots_.empty()) return false;
  size_t mask = slots_.size() - 1;
  for (size_t i = hash(name) & mask; slots_[i].off != kEmpty; i = (i + 1) & mask)
    if (slots_[i].len == name.size() && at(slots_[i]) == name) return true;
  return false;
}

}  // namespace PurlowFilter
