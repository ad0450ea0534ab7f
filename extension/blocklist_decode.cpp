#include <algorithm>
#include <queue>

#include "extension/blocklist_decoder.h"
#include "extension/blocklist_pages.h"
#include "extension/front_coding.h"
#include "framework/utf8.h"

namespace PurlowFilter {

namespace {

// A run the merge reads from front to back: the pages it has read past go
// back to the system as it goes, so that the runs shrink while the list
// they become grows rather than both being held whole at the end.
class Draining {
 public:
  explicit Draining(const std::string& run) : reader_(run), released_(run.data()) {}
  bool next() {
    bool more = reader_.next();
    if (reader_.at() - released_ >= kStep) released_ = release_pages(released_, reader_.at());
    return more;
  }
  std::string_view name() const { return reader_.name(); }

 private:
  static constexpr ptrdiff_t kStep = 256 << 10;

  front::Reader reader_;
  const char* released_;  // where the pages not yet given back start
};

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where a name's plain run of bytes ends: at its closing quote, an escape or
// a control byte (which JSON does not allow raw).
size_t plain_run(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] != '"' && s[i] != '\\' && static_cast<unsigned char>(s[i]) >= 0x20) ++i;
  return i;
}

}  // namespace

bool BlocklistDecoder::feed(std::string_view piece) {
  if (state_ == State::failed) return false;
  if (piece.size() >= Blocklist::kMaxText - fed_) return fail();
  fed_ += piece.size();
  while (!piece.empty()) {
    if (state_ == State::in_name) {
      if (!take_name_bytes(piece)) return false;
      continue;
    }
    if (!step(piece.front())) return false;
    piece.remove_prefix(1);
  }
  return true;
}

bool BlocklistDecoder::take_name_bytes(std::string_view& piece) {
  size_t n = plain_run(piece);
  name_.append(piece.substr(0, n));
  piece.remove_prefix(n);
  if (piece.empty()) return true;
  char c = piece.front();
  piece.remove_prefix(1);
  if (c == '"') return end_name();
  return go(c == '\\', State::escape);  // else a control byte
}

bool BlocklistDecoder::go(bool ok, State then) {
  if (!ok) return fail();
  state_ = then;
  return true;
}

bool BlocklistDecoder::step(char c) {
  bool between = state_ == State::before_array || state_ == State::first || state_ == State::next ||
                 state_ == State::after_name || state_ == State::done;
  if (between && white(c)) return true;
  switch (state_) {
    case State::start:
      if (c == '\xEF') return go(true, State::mark1);
      state_ = State::before_array;
      return step(c);
    case State::mark1:
      return go(c == '\xBB', State::mark2);
    case State::mark2:
      return go(c == '\xBF', State::before_array);
    case State::before_array:
      return go(c == '[', State::first);
    case State::first:
      if (c == ']') return go(true, State::done);
      [[fallthrough]];
    case State::next:
      return go(c == '"', State::in_name);
    case State::after_name:
      return c == ',' ? go(true, State::next) : go(c == ']', State::done);
    case State::escape:
      return escaped(c);
    case State::hex:
      return hex_digit(c);
    case State::low_backslash:
      return go(c == '\\', State::low_u);
    case State::low_u:
      return go(c == 'u', State::hex);
    case State::done:
    case State::in_name:
    case State::failed:
      break;
  }
  return fail();
}

bool BlocklistDecoder::escaped(char c) {
  static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
  if (c == 'u') return go(true, State::hex);
  size_t i = kFrom.find(c);
  if (i == std::string_view::npos) return fail();
  name_ += kTo[i];
  return go(true, State::in_name);
}

bool BlocklistDecoder::hex_digit(char c) {
  int v = hex_value(c);
  if (v < 0) return fail();
  code_ = code_ << 4 | static_cast<uint32_t>(v);
  if (++digits_ < 4) return true;
  uint32_t cp = code_;
  code_ = 0;
  digits_ = 0;
  bool low = cp >= 0xDC00 && cp <= 0xDFFF;
  if (high_) {
    if (!low) return fail();
    cp = 0x10000 + ((high_ - 0xD800) << 10) + (cp - 0xDC00);
    high_ = 0;
  } else if (cp >= 0xD800 && cp <= 0xDBFF) {
    high_ = cp;
    return go(true, State::low_backslash);
  } else if (low) {
    return fail();
  }
  append_code_point(cp);
  return go(true, State::in_name);
}

void BlocklistDecoder::append_code_point(uint32_t cp) {
  auto byte = [&](uint32_t b) { name_ += static_cast<char>(b); };
  if (cp < 0x80) {
    byte(cp);
  } else if (cp < 0x800) {
    byte(0xC0 | cp >> 6), byte(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    byte(0xE0 | cp >> 12), byte(0x80 | (cp >> 6 & 0x3F)), byte(0x80 | (cp & 0x3F));
  } else {
    byte(0xF0 | cp >> 18), byte(0x80 | (cp >> 12 & 0x3F)), byte(0x80 | (cp >> 6 & 0x3F)), byte(0x80 | (cp & 0x3F));
  }
}

// An escape only ever gives whole, valid characters, and never a byte that
// could end a raw sequence before it: the name is valid as a whole exactly
// when its raw bytes are.
bool BlocklistDecoder::end_name() {
  if (!fw::valid_utf8(name_) || ++entries_ > Blocklist::kMaxEntries) return fail();
  chunk_.push_back({text_.size(), name_.size()});
  text_.append(name_.rbegin(), name_.rend());
  name_.clear();
  if (text_.size() >= kChunk) flush();
  return go(true, State::after_name);
}

bool BlocklistDecoder::fail() {
  state_ = State::failed;
  std::string().swap(name_);
  std::string().swap(text_);
  std::vector<Span>().swap(chunk_);
  Blocklist::Runs().sorted.swap(runs_.sorted);
  return false;
}

// Three-way radix quicksort: names under one domain share a long start,
// which comparing them whole would read again at every comparison.
void BlocklistDecoder::sort(Span* first, Span* last, size_t depth) {
  constexpr ptrdiff_t kFew = 16;
  auto byte = [&](Span s) { return s.len > depth ? static_cast<int>(static_cast<unsigned char>(text_[s.off + depth])) : -1; };
  while (last - first > kFew) {
    const int pivot = byte(first[(last - first) / 2]);
    Span *below = first, *i = first, *above = last;
    while (i < above) {
      int b = byte(*i);
      if (b < pivot) std::swap(*below++, *i++);
      else if (b > pivot) std::swap(*i, *--above);
      else ++i;
    }
    sort(first, below, depth);
    sort(above, last, depth);
    if (pivot < 0) return;  // the names between are all the same, and end here
    first = below, last = above, ++depth;
  }
  std::sort(first, last, [&](Span a, Span b) { return at(a).substr(depth) < at(b).substr(depth); });
}

void BlocklistDecoder::flush() {
  sort(chunk_.data(), chunk_.data() + chunk_.size(), 0);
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

std::optional<Blocklist::Runs> BlocklistDecoder::finish() {
  if (state_ != State::done) return fail(), std::nullopt;
  if (!chunk_.empty()) flush();
  return std::move(runs_);
}

Blocklist Blocklist::merge(Runs runs) {
  Blocklist out;
  size_t total = 0;
  for (const std::string& run : runs.sorted) total += run.size();
  out.names_.reserve(total + total / 4);  // room never written to is never made resident
  std::vector<Draining> readers(runs.sorted.begin(), runs.sorted.end());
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

std::optional<Blocklist> Blocklist::decode(std::string_view text) {
  BlocklistDecoder decoder;
  decoder.feed(text);
  auto runs = decoder.finish();
  if (!runs) return std::nullopt;
  return merge(std::move(*runs));
}

}  // namespace PurlowFilter
