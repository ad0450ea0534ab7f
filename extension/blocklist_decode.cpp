// Reading a block list: the JSON array is parsed event by event, each name
// turned back to front into a chunk of about a megabyte; a full chunk is
// sorted and front-coded into a run, and the runs are merged into the list
// at the end. The names are never held whole and uncompressed: taking a
// list costs the runs and the merged list, about twice what it keeps.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <queue>

#include "extension/blocklist.h"
#include "extension/front_coding.h"

namespace PurlowFilter {

// SAX events of the one array: every element a string, nothing nested.
class BlocklistBuilder {
 public:
  using json = nlohmann::json;

  bool start_array(size_t) { return !started_ && (started_ = true); }
  bool end_array() { return true; }
  bool string(std::string& s) {
    if (!started_ || ++entries_ > Blocklist::kMaxEntries) return false;
    chunk_.push_back({text_.size(), s.size()});
    text_.append(s.rbegin(), s.rend());
    if (text_.size() >= kChunk) flush();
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

  Blocklist::Runs finish();

 private:
  static constexpr size_t kChunk = 1u << 20;
  struct Span {
    size_t off, len;
  };
  std::string_view at(Span s) const { return std::string_view(text_).substr(s.off, s.len); }
  void flush();

  bool started_ = false;
  size_t entries_ = 0;
  std::string text_;         // the chunk's names, each back to front
  std::vector<Span> chunk_;  // where each lies in text_
  Blocklist::Runs runs_;
};

void BlocklistBuilder::flush() {
  std::sort(chunk_.begin(), chunk_.end(), [&](Span a, Span b) { return at(a) < at(b); });
  std::string run;
  run.reserve(text_.size() + 2 * chunk_.size());
  std::string_view previous;
  for (size_t i = 0; i < chunk_.size(); ++i) {
    std::string_view name = at(chunk_[i]);
    if (i > 0 && name == previous) continue;
    front::put(run, front::shared_prefix(previous, name), name);
    previous = name;
  }
  run.shrink_to_fit();
  runs_.sorted.push_back(std::move(run));
  text_.clear();
  chunk_.clear();
}

Blocklist::Runs BlocklistBuilder::finish() {
  if (!chunk_.empty()) flush();
  return std::move(runs_);
}

Blocklist Blocklist::merge(Runs runs) {
  Blocklist out;
  size_t total = 0;
  for (const std::string& run : runs.sorted) total += run.size();
  out.names_.reserve(total + total / 4);  // room never written to is never made resident
  std::vector<front::Reader> readers(runs.sorted.begin(), runs.sorted.end());
  auto later = [&](size_t a, size_t b) { return readers[a].name() > readers[b].name(); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> next(later);
  for (size_t i = 0; i < readers.size(); ++i)
    if (readers[i].next()) next.push(i);
  std::string previous;
  while (!next.empty()) {
    size_t i = next.top();
    next.pop();
    std::string_view name = readers[i].name();
    if (out.size() == 0 || name != previous) {
      out.add(name, previous);
      previous.assign(name);
    }
    if (readers[i].next()) next.push(i);
  }
  readers.clear();
  std::vector<std::string>().swap(runs.sorted);
  out.index();
  return out;
}

std::optional<Blocklist::Runs> Blocklist::sort(std::string_view text) {
  if (text.size() >= kMaxText) return std::nullopt;
  BlocklistBuilder builder;
  // strict = true: anything but white space after the array fails.
  if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  return builder.finish();
}

std::optional<Blocklist> Blocklist::decode(std::string_view text) {
  auto runs = sort(text);
  if (!runs) return std::nullopt;
  return merge(std::move(*runs));
}

}  // namespace PurlowFilter
