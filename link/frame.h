// The wire format between the app and PurlowFilter: length-prefixed frames on
// a Unix stream socket. A frame is a 4-byte big-endian payload length, one
// kind byte and the payload: the exact bytes of the message (a rules table, a
// block list, a traffic event), so neither side re-encodes what it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace frame {

enum class Kind : uint8_t {
  hello = 1,          // app → filter: does the filter answer? Empty, or one
                      // byte: the link version the app speaks (kWatching:
                      // it takes `setting` and `in_force` frames)
  hello_reply = 2,    // filter → app: one byte, 1 for yes; one byte, 1 when
                      // this user may change the rules, the block list and
                      // the setting (0: it only reads); then the name of the
                      // group whose members may
  set_rules = 3,      // app → filter: the rules table JSON, its first key
                      // "from" when it names the version of the rules in
                      // force it was made from (rules_base.h)
  set_blocklist = 4,  // app → filter: the block list JSON
  events = 5,         // filter → app: one traffic event JSON
  enable = 6,         // app → filter, one byte: 1 turns filtering on, 0 off;
                      // empty: only asks for the setting
  enabled = 7,        // filter → app: one byte, the setting now in force, then
                      // the failure text when it could not be stored
  greeting = 8,       // filter → app, empty, the first frame of a connection:
                      // the peer was verified. The app sends nothing before
                      // it; a peer that does is closed unheard.
  counters = 9,       // app → filter, empty: asks for the byte counters per
                      // process; filter → app: the table (counters.h), or
                      // empty while the filter does not count
  setting = 10,       // filter → app, one byte: the filtering setting now in
                      // force, sent to every app that said kWatching in its
                      // hello whenever another app changed it
  in_force = 11,      // filter → app, to an app that said kWatching: what is
                      // in force, before the hello's answer, after every
                      // change of the rules or the block list, and as the
                      // answer to a table made from other rules. A JSON
                      // object: "rules" (the table as it was sent, null
                      // before any), "version" (of that table, see
                      // rules_base.h), "blocked" (names in the block list),
                      // who changed either last ("uid", "user", "at" in Unix
                      // seconds; absent when not known since the filter
                      // started) and "yours" (this connection did)
};

// The link version of an app that takes `setting` and `in_force` frames. An app that says
// less is never sent a kind it would not know.
inline constexpr uint8_t kWatching = 2;

// The largest payload either side accepts; a larger frame ends the connection.
// A block list of a million names is about 25 MB.
inline constexpr size_t kMaxPayload = 64u << 20;
inline constexpr size_t kHeader = 5;
// A reader keeps a buffer up to this size between frames; a larger one, left
// by a large frame (a block list), is given back once that frame is taken.
inline constexpr size_t kKeptBuffer = 1u << 20;

struct Frame {
  Kind kind;
  std::string payload;
  // Set on a piece of a streamed frame (see Reader) when more of its
  // payload follows: the rest comes in the next frames the reader gives.
  bool more = false;
};

// The bytes of one frame.
std::string encode(Kind kind, std::string_view payload);

// Splits a received byte stream into frames. Once it has seen a frame above
// its limit or of an unknown kind it is broken for good: the connection must
// end, since nothing after the bad header can be trusted. A frame of the
// `streamed` kind, when one is given, is not gathered whole: its payload is
// handed out in the pieces it arrives in, as frames of that kind with `more`
// set on all but the last, so the reader never holds more of it than one
// read brought.
class Reader {
 public:
  explicit Reader(size_t limit = kMaxPayload, std::optional<Kind> streamed = std::nullopt)
      : limit_(limit), streamed_(streamed) {}

  // Appends received bytes. Returns false once the stream is broken; a header
  // that announces too much is refused before its payload is buffered.
  bool feed(std::string_view bytes);
  // The next whole frame, if one has arrived.
  std::optional<Frame> next();
  bool broken() const { return broken_; }
  // Bytes the reader holds on the heap.
  size_t capacity() const { return buf_.capacity(); }

 private:
  bool check_header();
  // The next piece of the streamed frame under way, if any of it is here.
  std::optional<Frame> next_piece();
  // Lets go of what was read before start_ once it is most of the buffer.
  void compact();

  size_t limit_;
  std::optional<Kind> streamed_;
  size_t streaming_ = 0;  // payload bytes of the streamed frame under way still to come
  bool in_stream_ = false;
  std::string buf_;
  size_t start_ = 0;  // first unread byte of buf_
  bool broken_ = false;
};

}  // namespace frame
