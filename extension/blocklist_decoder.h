// Reading a block list as it arrives: the JSON array is taken in pieces of
// any size, split anywhere (inside a name, an escape or a character), and
// checked as strictly as a whole-text parser would (one array of strings and
// only white space after it, valid UTF-8, no unpaired surrogate escape). Each
// name is turned back to front into a chunk of about a megabyte; a full chunk
// is sorted and front-coded into a run, and the runs are merged into the
// list's stored form at the end (Blocklist::store). Neither the text nor the names are ever held
// whole and uncompressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/blocklist.h"

namespace PurlowFilter {

class BlocklistDecoder {
 public:
  // Takes the next piece; false once the text can no longer be a block list
  // (and from then on). A refused text keeps nothing it had taken.
  bool feed(std::string_view piece);
  // The names sorted into runs, when everything fed was a whole list.
  std::optional<Blocklist::Runs> finish();
  bool failed() const { return state_ == State::failed; }

 private:
  enum class State : uint8_t {
    start,         // nothing yet: a byte order mark may come
    mark1,         // inside the byte order mark
    mark2,
    before_array,  // white space, then '['
    first,         // after '[': a name or ']'
    in_name,
    escape,        // after a backslash in a name
    hex,           // inside \uXXXX
    low_backslash,  // after a high surrogate escape: its low half must follow
    low_u,
    after_name,    // ',' or ']'
    next,          // after ',': a name
    done,          // after ']': white space only
    failed,
  };
  static constexpr size_t kChunk = 1u << 20;
  // A name in text_, and what sort() orders it by at the depth it has
  // reached (key_at).
  struct Span {
    uint64_t key;
    uint32_t off, len;
  };

  // Each returns false when the text is refused.
  bool step(char c);
  bool take_name_bytes(std::string_view& piece);
  bool escaped(char c);
  bool hex_digit(char c);
  bool end_name();
  bool fail();
  // Moves on to `then`, or fails when not `ok`.
  bool go(bool ok, State then);
  void append_code_point(uint32_t cp);
  // Up to seven of a name's bytes from `depth` on, big end first, above how
  // many bytes it has left there (at most 8): names whose keys differ sort
  // as their keys do, and of names with equal keys those with fewer than 8
  // left are the same name; with 8, the bytes after the seven decide.
  uint64_t key_at(Span s, size_t depth) const;
  // Sorts the names of [first, last), whose first `depth` bytes are the same
  // and whose keys are those at `depth`.
  void sort(Span* first, Span* last, size_t depth);
  void flush();
  std::string_view at(Span s) const { return std::string_view(text_).substr(s.off, s.len); }

  State state_ = State::start;
  size_t fed_ = 0;
  size_t entries_ = 0;
  std::string name_;     // the name being read, unescaped
  uint32_t code_ = 0;    // the \u escape being read
  unsigned digits_ = 0;  // of it, so far
  uint32_t high_ = 0;    // a high surrogate waiting for its low half, or 0
  std::string text_;         // the chunk's names, each back to front
  std::vector<Span> chunk_;  // where each lies in text_
  Blocklist::Runs runs_;
};

}  // namespace PurlowFilter
