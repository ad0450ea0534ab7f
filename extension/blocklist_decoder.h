// Reading a block list as it arrives: the JSON array is taken in pieces of
// any size, split anywhere (inside a name, an escape or a character), and
// checked as strictly as a whole-text parser would (one array of strings and
// only white space after it, valid UTF-8, no unpaired surrogate escape). Each
// name is turned back to front into a chunk; a full chunk is sorted and
// front-coded into a run on a thread of its own while the text is read on,
// and the runs are merged into the list's stored form at the end
// (Blocklist::written). Neither the text nor the names are ever held whole and
// uncompressed: the chunks held at once, filling and being sorted, take
// about a megabyte together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extension/blocklist.h"
#include "extension/blocklist_chunk.h"

namespace PurlowFilter {

class BlocklistDecoder {
 public:
  // Full chunks are sorted on up to `sorters` threads at once (joined before
  // more start), or on the feeding thread with 0; the list they merge into
  // is the same.
  explicit BlocklistDecoder(size_t sorters = kSorters) : sorters_(sorters) {}
  BlocklistDecoder(const BlocklistDecoder&) = delete;
  BlocklistDecoder& operator=(const BlocklistDecoder&) = delete;
  ~BlocklistDecoder() { settle(); }
  static constexpr size_t kSorters = 3;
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
  static constexpr size_t kChunk = 1u << 20;  // shared by the chunks held at once
  // A full chunk being sorted, and the run it gives.
  struct Sorting {
    NameChunk chunk;
    std::string run;
    std::thread thread;  // none when no thread could be had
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
  // Sends the full chunk off to be sorted, once fewer than sorters_ are.
  void flush();
  // Waits for the oldest chunk sent off and keeps its run, in the order the
  // chunks filled, and its memory for the chunks to come.
  void collect();
  void settle() {
    while (!sorting_.empty()) collect();
  }

  State state_ = State::start;
  size_t fed_ = 0;
  size_t entries_ = 0;
  std::string name_;     // the name being read, unescaped
  uint32_t code_ = 0;    // the \u escape being read
  unsigned digits_ = 0;  // of it, so far
  uint32_t high_ = 0;    // a high surrogate waiting for its low half, or 0
  NameChunk chunk_;  // the names read since the last chunk was sent off
  size_t sorters_;
  std::deque<std::unique_ptr<Sorting>> sorting_;  // oldest first
  std::vector<NameChunk> spare_;                  // sorted, kept for their memory
  Blocklist::Runs runs_;
};

}  // namespace PurlowFilter
