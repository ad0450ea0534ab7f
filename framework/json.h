// Compact JSON writer and strict pull reader for records mapped by field name.
//
// The writer never produces what the reader rejects: a text (key or string
// value) that is not valid UTF-8 makes the whole document a failure.
//
// The reader accepts exactly one JSON value surrounded by optional whitespace.
// It rejects what a lenient DOM parser would quietly accept: a repeated key in
// an object read with `object`, an integer read into a field whose range it
// does not fit (negative, fractional or too large), invalid UTF-8, lone
// surrogates and trailing text. The first failure is kept with its line and
// column; every later call then fails at once, so record readers can chain
// calls and check once.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "result.h"

namespace json {

class Writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes an object key; the next call writes its value.
  void key(std::string_view k);
  // The same for a key already in its JSON form: quoted, escaped and valid
  // UTF-8 (made once with `escape_into` for a key written many times).
  void raw_key(std::string_view quoted);

  void null();
  void value(bool b);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(double d);  // shortest round trip; non-finite values as null
  void value(float f);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  void value(I i) {
    if constexpr (std::is_signed_v<I>) {
      signed_value(static_cast<int64_t>(i));
    } else {
      unsigned_value(static_cast<uint64_t>(i));
    }
  }

  // none as null.
  template <class T>
  void value(const std::optional<T>& o) {
    if (o) {
      value(*o);
    } else {
      null();
    }
  }
  // key, then value.
  template <class V>
  void field(std::string_view k, const V& v) {
    key(k);
    value(v);
  }

  // A text already known to be one valid JSON value (for example a message
  // written by another writer) inserted as the next value.
  void raw(std::string_view json_text);

  // Room for `bytes` of output, so a large document is not copied as it grows.
  void reserve(size_t bytes) { out_.reserve(bytes); }

  // The text written so far, valid or not (for tests and inspection).
  const std::string& str() const { return out_; }
  // The document; a failure, naming the first such text, when a text was not
  // valid UTF-8.
  fw::Result<std::string> take();

 private:
  void separate();
  void text(std::string_view s);
  void signed_value(int64_t i);
  void unsigned_value(uint64_t u);

  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
  std::string invalid_;  // the first text that was not valid UTF-8, made readable
  bool failed_ = false;
};

// Appends `s` to `out` with the standard JSON escapes; non-ASCII stays UTF-8.
void escape_into(std::string& out, std::string_view s);

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool ok() const { return error_.empty(); }
  // "message at line L, column C" of the first failure, empty while ok.
  const std::string& error() const { return error_; }
  // Records a failure at the current position (keeps the first one). Returns false.
  bool fail(std::string_view message);

  // Reads an object; `on_key(key)` must read or skip the key's value and
  // return false to stop with a failure. A key that appears twice fails.
  // `key` stays valid during the call only.
  template <class F>
  bool object(F&& on_key) {
    return members(true, on_key);
  }
  // Same, for objects used as maps: repeated keys are the caller's to detect
  // (the insertion into its map tells), so no key list is kept.
  template <class F>
  bool map(F&& on_key) {
    return members(false, on_key);
  }
  // Reads an array; `on_item(index)` reads one element. The loops below end
  // at the closing bracket (ok) or at the first failure.
  template <class F>
  bool array(F&& on_item) {
    if (!open('[')) return false;
    for (size_t i = 0;; ++i) {
      if (!next_item(i == 0)) break;
      if (!on_item(i)) return failed("invalid array element");
    }
    return ok();
  }

  bool read(bool& b);
  bool read(std::string& s);
  bool read(double& d);  // finite numbers only
  bool read(float& f);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  bool read(I& i) {
    if constexpr (std::is_signed_v<I>) {
      int64_t v = 0;
      if (!read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max())) return false;
      i = static_cast<I>(v);
    } else {
      uint64_t v = 0;
      if (!read_unsigned(v, std::numeric_limits<I>::max())) return false;
      i = static_cast<I>(v);
    }
    return true;
  }
  // null gives none; anything else is read as T.
  template <class T>
  bool read(std::optional<T>& o) {
    if (peek_null()) {
      o.reset();
      return literal("null");
    }
    T v{};
    if (!read(v)) return false;
    o = std::move(v);
    return true;
  }
  // A JSON array of exactly two unsigned numbers.
  bool read_pair(uint64_t& a, uint64_t& b);

  // One member of an object of pairs; the key is a view into the document.
  struct KeyedPair {
    std::string_view key;
    uint64_t a = 0, b = 0;
  };
  // Reads an object of pairs written as this app writes the bulk of its
  // records, `{"key":[a,b],…}` with plain keys and no spaces, onto `out`, in
  // one pass. False, with the reader where it was and `out` as it was, for an
  // object written any other way, which the caller then reads member by member.
  bool compact_pairs(std::vector<KeyedPair>& out);

  // Reads a stretch of an object used as a map, for reading one large object
  // in parts on readers of their own: from `at`, where the object's `{` or
  // the `,` before one of its members stands, up to the first `,` that
  // follows a member at or past `until`, or else to the object's end and
  // then to the text's (as `finish`). `on_key` as for `map`. When it reads
  // well, `offset()` tells where it stopped: at that `,`, or at the text's end.
  template <class F>
  bool map_stretch(size_t at, size_t until, F&& on_key) {
    pos_ = at;
    bool first = peek() == '{';
    if (first) {
      if (!open('{')) return false;
    } else {
      ++depth_;  // inside the object, before a member's `,`
    }
    std::string buf;
    std::string_view key;
    for (; next_key(first, buf, key); first = false) {
      if (!on_key(key)) return failed("invalid value of \"" + std::string(key) + "\"");
      if (peek() == ',' && pos_ >= until) return true;
    }
    return finish();
  }

  // The next value is null (after whitespace), without consuming it.
  bool peek_null();
  // The next value's first character after whitespace, 0 at the end.
  char peek();
  // Skips one value of any kind, checking its syntax.
  bool skip();
  // Skips one value as `skip` does, its text into `out`.
  bool skip_into(std::string& out);
  // Succeeds when only whitespace is left.
  bool finish();

  // Where the reader stands (for tests and messages).
  size_t offset() const { return pos_; }

 private:
  void ws();
  bool expect(char c);
  bool literal(std::string_view word);
  bool string_into(std::string& out);
  bool number_text(std::string_view& out, bool& integral);
  bool read_unsigned(uint64_t& v, uint64_t max);
  bool read_signed(int64_t& v, int64_t min, int64_t max);
  template <class F>
  bool members(bool check_repeats, F& on_key) {
    if (!open('{')) return false;
    std::string buf;
    std::vector<std::string> seen;
    std::string_view key;
    for (bool first = true; next_key(first, buf, key); first = false) {
      if (check_repeats) {
        for (const auto& k : seen)
          if (k == key) return fail("duplicate key \"" + std::string(key) + "\"");
        seen.emplace_back(key);
      }
      if (!on_key(key)) return failed("invalid value of \"" + std::string(key) + "\"");
    }
    return ok();
  }
  bool open(char c);
  bool next_item(bool first);
  bool next_key(bool first, std::string& buf, std::string_view& key);
  // Records `message` unless a failure is already recorded; returns false.
  bool failed(std::string_view message);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

// Parses a whole document: one value read by `read_value`, then only whitespace.
template <class F>
fw::Result<void> parse(std::string_view text, F&& read_value) {
  Reader r(text);
  if (!read_value(r) || !r.finish()) {
    if (r.ok()) r.fail("invalid value");
    return fw::err(r.error());
  }
  return {};
}

}  // namespace json
