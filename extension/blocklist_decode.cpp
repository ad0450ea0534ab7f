#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "extension/blocklist_decoder.h"
#include "extension/blocklist_pages.h"
#include "extension/front_coding.h"
#include "extension/write_all.h"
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

// The runs' names in order: a tournament whose inner nodes each keep the run
// that lost there, so that a run that gave its name plays only its way back
// to the top, one comparison a level (a heap takes about twice as many).
class Tournament {
 public:
  explicit Tournament(std::vector<Draining>& runs) : runs_(runs), done_(runs.size()), lost_(runs.size()) {
    const size_t k = runs.size();
    for (size_t i = 0; i < k; ++i) done_[i] = !runs[i].next();
    std::vector<size_t> won(k);  // leaves are k..2k-1, inner nodes 1..k-1
    auto entrant = [&](size_t at) { return at >= k ? at - k : won[at]; };
    for (size_t node = k - 1; node >= 1 && node < k; --node) {
      size_t a = entrant(2 * node), b = entrant(2 * node + 1);
      if (before(b, a)) std::swap(a, b);
      won[node] = a, lost_[node] = b;
    }
    if (k > 1) lost_[0] = won[1];
  }
  // The run whose name comes next; none once all are done.
  std::optional<size_t> top() const {
    if (runs_.empty() || done_[lost_[0]]) return std::nullopt;
    return lost_[0];
  }
  // The top run moves on to its next name, which plays its way up.
  void pop() {
    size_t run = lost_[0];
    done_[run] = !runs_[run].next();
    for (size_t node = (run + runs_.size()) / 2; node > 0; node /= 2)
      if (before(lost_[node], run)) std::swap(lost_[node], run);
    lost_[0] = run;
  }

 private:
  bool before(size_t a, size_t b) const { return !done_[a] && (done_[b] || runs_[a].name() < runs_[b].name()); }

  std::vector<Draining>& runs_;
  std::vector<char> done_;
  std::vector<size_t> lost_;  // [0] is the winner
};

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether any of the eight bytes of `w` is below `n` (at most 0x80).
constexpr uint64_t any_below(uint64_t w, uint8_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  return (w - kOnes * n) & ~w & kHighs;
}

// Where a name's plain run of bytes ends: at its closing quote, an escape or
// a control byte (which JSON does not allow raw). Eight bytes are looked at
// together until one of them may end it.
size_t plain_run(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  size_t i = 0;
  for (uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, sizeof w);
    if (any_below(w ^ kOnes * '"', 1) | any_below(w ^ kOnes * '\\', 1) | any_below(w, 0x20)) break;
  }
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
  chunk_.add(name_);
  name_.clear();
  if (chunk_.size() >= kChunk / (sorters_ + 1)) flush();
  return go(true, State::after_name);
}

bool BlocklistDecoder::fail() {
  state_ = State::failed;
  settle();
  std::string().swap(name_);
  chunk_ = {};
  std::vector<NameChunk>().swap(spare_);
  runs_ = {};
  return false;
}

void BlocklistDecoder::flush() {
  if (sorters_ == 0) return runs_.sorted.push_back(chunk_.sorted_run(chunk_.room()));
  if (sorting_.size() == sorters_) collect();
  auto job = std::make_unique<Sorting>();
  job->chunk = std::move(chunk_);
  chunk_ = {};
  if (!spare_.empty()) {
    chunk_ = std::move(spare_.back());
    spare_.pop_back();
  }
  try {
    job->run = job->chunk.room();
    job->thread = std::thread([&s = *job] { s.run = s.chunk.sorted_run(std::move(s.run)); });
  } catch (const std::system_error&) {
    job->run = job->chunk.sorted_run(std::move(job->run));  // no thread to be had: sorted here
  }
  sorting_.push_back(std::move(job));
}

void BlocklistDecoder::collect() {
  std::unique_ptr<Sorting> job = std::move(sorting_.front());
  sorting_.pop_front();
  if (job->thread.joinable()) job->thread.join();
  runs_.sorted.push_back(std::move(job->run));
  spare_.push_back(std::move(job->chunk));
}

std::optional<Blocklist::Runs> BlocklistDecoder::finish() {
  if (state_ != State::done) return fail(), std::nullopt;
  // The last chunk is sorted here while the others finish, and its run kept
  // after theirs.
  std::optional<std::string> last;
  if (!chunk_.empty()) last = chunk_.sorted_run(chunk_.room());
  settle();
  if (last) runs_.sorted.push_back(std::move(*last));
  chunk_ = {};
  std::vector<NameChunk>().swap(spare_);
  return std::move(runs_);
}

// The stored form as it is written: the buckets through a buffer of about a
// piece, which is reused, then the trailer; every kMarkEvery-th bucket marked
// as it goes.
class Blocklist::Writer {
 public:
  Writer(int fd, std::vector<Mark>& marks) : fd_(fd), marks_(marks) { buffer_.reserve(2 * kPiece); }
  // Appends the next name, back to front, unless it repeats the one before
  // (names come in byte order).
  void add(std::string_view reversed) {
    const size_t shared = front::shared_prefix(previous_, reversed);
    if (count_ > 0 && shared == reversed.size() && shared == previous_.size()) return;
    previous_.resize(shared);
    previous_.append(reversed.substr(shared));
    bool first = count_ % kBucket == 0;
    if (first) buffer_.resize((written_ + buffer_.size() + kAlign - 1) / kAlign * kAlign - written_);
    if (count_ % (kBucket * kMarkEvery) == 0) marks_.push_back({written_ + buffer_.size(), count_});
    front::put(buffer_, first ? 0 : shared, reversed);
    ++count_;
    if (buffer_.size() >= kPiece) flush(kPiece);
  }
  fw::Result<Trailer> finish() {
    if (!buffer_.empty()) flush(buffer_.size());
    Trailer t{};
    std::memcpy(t.magic, kMagic, sizeof kMagic);
    t.count = count_, t.size = written_, t.sum = sum_;
    put(std::string_view(reinterpret_cast<const char*>(&t), sizeof t));
    if (!ok_) return fw::err(std::strerror(errno));
    return t;
  }

 private:
  void flush(size_t n) {
    std::string_view piece(buffer_.data(), n);
    sum_ = fold(sum_, piece);
    put(piece);
    written_ += n;
    buffer_.erase(0, n);
  }
  void put(std::string_view bytes) { ok_ = ok_ && write_all(fd_, bytes); }

  int fd_;
  std::vector<Mark>& marks_;
  bool ok_ = true;
  std::string buffer_;
  std::string previous_;  // the name written last
  size_t written_ = 0, count_ = 0;
  uint64_t sum_ = 0;
};

fw::Result<Blocklist::Trailer> Blocklist::merge(Runs runs, int fd, std::vector<Mark>& marks) {
  std::vector<Draining> readers(runs.sorted.begin(), runs.sorted.end());
  Tournament order(readers);
  Writer out(fd, marks);
  for (auto i = order.top(); i; order.pop(), i = order.top()) out.add(readers[*i].name());
  return out.finish();
}

std::optional<Blocklist> Blocklist::decode(std::string_view text) {
  BlocklistDecoder decoder;
  decoder.feed(text);
  auto runs = decoder.finish();
  if (!runs) return std::nullopt;
  return unstored(std::move(*runs));
}

std::optional<Blocklist> Blocklist::unstored(Runs runs) {
  int fd = ::memfd_create("blocklist", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Blocklist> list;
  if (auto taken = written(std::move(runs), fd)) list = std::move(*taken);
  ::close(fd);
  return list;
}

}  // namespace PurlowFilter
