/*
 * Implements the JSON writer and reader. The writer appends to one string, using a stack of
 * no-element-yet flags and an after-key flag to decide where commas go, and it records the first
 * text that is not valid UTF-8 so that take fails. The reader walks a view of the text with a
 * position and a nesting depth. Every read helper first checks ok(), and fail keeps only the first
 * error, turning the position into a line and column. read_pair and compact_pairs try a direct
 * scan first and fall back, or restore the position, when the text does not match it.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json_scan.h"
#include "utf8.h"

namespace json {

namespace {
constexpr int kMaxDepth = 512;  // nesting deeper than any record; stops stack exhaustion
}

// ---------------------------------------------------------------- writer

void escape_into(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  // run marks the start of the pending stretch of plain bytes, which is copied in one append when
  // an escape or the end is reached; bytes at 0x80 and above are never escaped.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

// No comma right after a key, none at the top level and none before a container's first element;
// clearing first_.back() makes the second value of [1,2] get its ','.
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  first_.push_back(true);
}

// No separate() here, because a closing bracket never takes a comma; each end must pair with a
// begin, since first_ is popped.
void Writer::end_object() {
  out_.push_back('}');
  first_.pop_back();
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(true);
}

void Writer::end_array() {
  out_.push_back(']');
  first_.pop_back();
}

void Writer::text(std::string_view s) {
  // Only the first invalid text is kept for the message; the text is still escaped and written, so
  // str() shows the whole output.
  if (!failed_ && !fw::valid_utf8(s)) {
    failed_ = true;
    invalid_ = fw::utf8_lossy(std::string(s));
  }
  escape_into(out_, s);
}

fw::Result<std::string> Writer::take() {
  if (failed_) return fw::err("a text is not valid UTF-8: \"" + invalid_ + "\"");
  return std::move(out_);
}

void Writer::key(std::string_view k) {
  separate();
  text(k);
  out_.push_back(':');
  after_key_ = true;
}

void Writer::raw_key(std::string_view quoted) {
  separate();
  out_ += quoted;
  out_.push_back(':');
  after_key_ = true;
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::value(std::string_view s) {
  separate();
  text(s);
}

namespace {

// Shortest round-trip text; non-finite values as null. A whole number keeps
// its ".0" so it stays recognisable as a float.
template <class F>
void float_into(std::string& out, F f) {
  // to_chars with no format gives the shortest text that reads back to the same value: 3.0 prints
  // as "3" and gets ".0", while 1e+20 already has an 'e' and is left as it is.
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

void Writer::value(double d) {
  separate();
  float_into(out_, d);
}

void Writer::value(float f) {
  separate();
  float_into(out_, f);
}

void Writer::signed_value(int64_t i) {
  separate();
  // 24 bytes hold the longest 64-bit integer: a sign and 19 digits, or 20 digits unsigned.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, res.ptr);
}

void Writer::unsigned_value(uint64_t u) {
  separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, res.ptr);
}

void Writer::raw(std::string_view json_text) {
  separate();
  out_ += json_text;
}

// ---------------------------------------------------------------- reader

bool Reader::fail(std::string_view message) {
  // Line and column are counted in bytes from the start of the text up to pos_, so an error just
  // after a newline is at column 1.
  if (!error_.empty()) return false;
  size_t line = 1, col = 1;
  for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  error_ = std::string(message) + " at line " + std::to_string(line) + ", column " + std::to_string(col);
  return false;
}

bool Reader::failed(std::string_view message) { return ok() ? fail(message) : false; }

void Reader::ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Skips whitespace as a side effect, so pos_ then stands on the returned character; 0 at the end
// matches no character that starts a value.
char Reader::peek() {
  ws();
  return pos_ < text_.size() ? text_[pos_] : 0;
}

bool Reader::peek_null() { return ok() && peek() == 'n'; }

bool Reader::expect(char c) {
  if (!ok()) return false;
  if (peek() != c) {
    if (pos_ >= text_.size()) return fail("unexpected end of input");
    return fail(std::string("expected '") + c + "'");
  }
  ++pos_;
  return true;
}

bool Reader::literal(std::string_view word) {
  if (!ok()) return false;
  ws();
  if (text_.substr(pos_, word.size()) != word) return fail("expected " + std::string(word));
  pos_ += word.size();
  return true;
}

// depth_ counts open containers; it is lowered again only by next_item or next_key when they
// consume the closing bracket.
bool Reader::open(char c) {
  if (!expect(c)) return false;
  if (++depth_ > kMaxDepth) return fail("nesting too deep");
  return true;
}

// Returns false both at ']' (consumed, ok() stays true) and on failure; array tells the two apart
// with ok(). For "[1,]" the ',' is accepted here and the element read then fails on ']'.
bool Reader::next_item(bool first) {
  if (!ok()) return false;
  if (peek() == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first && !expect(',')) return false;
  return true;
}

// key ends up as a view into text_ or into buf, so it is valid only until buf is reused by the
// next call.
bool Reader::next_key(bool first, std::string& buf, std::string_view& key) {
  if (!ok()) return false;
  if (peek() == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first && !expect(',')) return false;
  if (peek() != '"') return fail("expected a key");
  // Fast path: a key without escapes is a view into the text.
  size_t start = pos_ + 1, i = scan::plain_key_end(text_, start);
  // pos_ still stands on the opening quote here; when the plain scan stops at anything but a
  // closing quote, string_into decodes the whole key again from that quote.
  if (i < text_.size() && text_[i] == '"') {
    key = text_.substr(start, i - start);
    pos_ = i + 1;
  } else {
    buf.clear();
    if (!string_into(buf)) return false;
    key = buf;
  }
  return expect(':');
}

namespace {

// Length of the UTF-8 sequence starting at s[i], 0 when invalid.
size_t utf8_length(std::string_view s, size_t i) {
  // Rejects C0 and C1 as lead bytes, three-byte forms below 0x800, four-byte forms below 0x10000
  // or above 0x10FFFF, and surrogates. For example, E2 82 AC gives cp 0x20AC and a length of 3.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Reader::string_into(std::string& out) {
  if (!expect('"')) return false;
  // Reads exactly four hex digits at pos_ into v, in either case.
  auto hex4 = [&](uint32_t& v) {
    if (pos_ + 4 > text_.size()) return fail("unexpected end of input");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(text_[pos_ + k]);
      if (h < 0) return fail("invalid escape");
      v = v * 16 + static_cast<uint32_t>(h);
    }
    pos_ += 4;
    return true;
  };
  // Each pass copies a run of ordinary bytes in one append, checking each non-ASCII sequence, then
  // handles the single byte that stopped it: a closing quote, a backslash or a control character.
  while (true) {
    size_t run = pos_;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      size_t n = utf8_length(text_, pos_);
      if (n == 0) return fail("invalid UTF-8 in a string");
      pos_ += n;
    }
    out.append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size()) return fail("unexpected end of input in a string");
    char c = text_[pos_++];
    if (c == '"') return true;
    if (c != '\\') {
      // Steps back so that the error's column points at the offending character.
      --pos_;
      return fail("control character in a string");
    }
    if (pos_ >= text_.size()) return fail("unexpected end of input in a string");
    char e = text_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate in a string");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo = 0;
          if (text_.substr(pos_, 2) != "\\u") return fail("lone surrogate in a string");
          pos_ += 2;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate in a string");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        --pos_;
        return fail("invalid escape");
    }
  }
}

// Checks the number grammar without converting: an optional '-', then a lone 0 or digits not
// starting with 0, an optional fraction and an optional exponent. For "01" the scan stops after
// the 0, and the "1" left over fails the next step. integral is false for any fraction or
// exponent, so "1e2" is not integral.
bool Reader::number_text(std::string_view& out, bool& integral) {
  if (!ok()) return false;
  ws();
  size_t start = pos_, i = pos_;
  auto digit = [&](size_t k) { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; };
  if (i < text_.size() && text_[i] == '-') ++i;
  if (!digit(i)) return fail("expected a number");
  if (text_[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  integral = true;
  if (i < text_.size() && text_[i] == '.') {
    integral = false;
    ++i;
    if (!digit(i)) return fail("invalid number");
    while (digit(i)) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    integral = false;
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (!digit(i)) return fail("invalid number");
    while (digit(i)) ++i;
  }
  out = text_.substr(start, i - start);
  pos_ = i;
  return true;
}

bool Reader::read_unsigned(uint64_t& v, uint64_t max) {
  std::string_view t;
  bool integral;
  size_t at = pos_;
  if (!number_text(t, integral)) return false;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  // On failure, pos_ goes back to the number's start so that the error's column points at it;
  // "1.0" fails the integral check and "-0" fails the sign check.
  if (!integral || t[0] == '-' || res.ec != std::errc() || v > max) {
    pos_ = at;
    ws();
    return fail("number out of range");
  }
  return true;
}

bool Reader::read_signed(int64_t& v, int64_t min, int64_t max) {
  std::string_view t;
  bool integral;
  size_t at = pos_;
  if (!number_text(t, integral)) return false;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (!integral || res.ec != std::errc() || v < min || v > max) {
    pos_ = at;
    ws();
    return fail("number out of range");
  }
  return true;
}

bool Reader::read(double& d) {
  std::string_view t;
  bool integral;
  size_t at = pos_;
  if (!number_text(t, integral)) return false;
  auto res = std::from_chars(t.data(), t.data() + t.size(), d);
  if (res.ec != std::errc() || !std::isfinite(d)) {
    pos_ = at;
    ws();
    return fail("number out of range");
  }
  return true;
}

bool Reader::read(float& f) {
  double d;
  if (!read(d)) return false;
  // The range is checked on the double, so 1e39 reads as a double and fails here; tiny values are
  // not rejected, and the cast rounds them.
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return fail("number out of range");
  f = static_cast<float>(d);
  return true;
}

bool Reader::read(bool& b) {
  if (!ok()) return false;
  char c = peek();
  if (c == 't') {
    b = true;
    return literal("true");
  }
  if (c == 'f') {
    b = false;
    return literal("false");
  }
  return fail("expected a boolean");
}

bool Reader::read(std::string& s) {
  s.clear();
  if (peek() != '"') return ok() ? fail("expected a string") : false;
  return string_into(s);
}

namespace {

// A plain unsigned JSON integer at t[i]: digits, no leading zero, no fraction
// or exponent, within 64 bits. Advances `i`; false for anything else, which
// the general path then judges.
bool plain_unsigned(std::string_view t, size_t& i, uint64_t& v) {
  size_t start = i;
  uint64_t x = scan::digits(t, i);
  size_t n = i - start;
  // More than 20 digits cannot fit in 64 bits, and a leading zero followed by more digits is not
  // valid JSON.
  if (n == 0 || n > 20 || (t[start] == '0' && n > 1)) return false;
  if (i < t.size() && (t[i] == '.' || t[i] == 'e' || t[i] == 'E')) return false;
  // Nineteen digits always fit in 64 bits; only a twentieth can overflow.
  if (n == 20) {
    size_t k = start;
    // The substring ends after 19 digits, whose value always fits, and the twentieth is then added
    // with overflow checks, so 18446744073709551615 is accepted and 18446744073709551616 falls to
    // the general path.
    x = scan::digits(t.substr(0, start + 19), k);
    if (__builtin_mul_overflow(x, 10, &x) || __builtin_add_overflow(x, t[start + 19] - '0', &x)) return false;
  }
  v = x;
  return true;
}

}  // namespace

bool Reader::read_pair(uint64_t& a, uint64_t& b) {
  // Pairs are most of a usage file: the compact "[a,b]" is read directly.
  if (ok() && peek() == '[' && depth_ < kMaxDepth) {
    // The direct scan allows no whitespace inside, so "[1, 2]" takes the general path; it never
    // changes depth_, which is why the depth limit is checked before it.
    size_t i = pos_ + 1;
    uint64_t x, y;
    if (plain_unsigned(text_, i, x) && i < text_.size() && text_[i] == ',' && plain_unsigned(text_, ++i, y) &&
        i < text_.size() && text_[i] == ']') {
      a = x;
      b = y;
      pos_ = i + 1;
      return true;
    }
  }
  // n ends as one more than the last index read: a one-element array leaves n at 1 and fails
  // below, and a third element fails inside the callback.
  size_t n = 0;
  if (!array([&](size_t i) {
        n = i + 1;
        if (i == 0) return read(a);
        if (i == 1) return read(b);
        return fail("expected two numbers");
      }))
    return false;
  return n == 2 || fail("expected two numbers");
}

bool Reader::compact_pairs(std::vector<KeyedPair>& out) {
  size_t start = pos_, before = out.size();
  // The +2 counts the object and the arrays inside it; the direct scan itself never changes
  // depth_.
  if (!ok() || depth_ + 2 > kMaxDepth || peek() != '{') {
    pos_ = start;
    return false;
  }
  const std::string_view t = text_;
  size_t i = pos_ + 1;
  auto at = [&](size_t k, char c) { return k < t.size() && t[k] == c; };
  if (at(i, '}')) {
    pos_ = i + 1;
    return true;
  }
  for (;;) {
    KeyedPair p;
    // A member that does not start with a quote sets end to the text's size, so the check below
    // fails and the scan gives up.
    size_t end = at(i, '"') ? scan::plain_key_end(t, i + 1) : t.size();
    if (!at(end, '"') || !at(end + 1, ':') || !at(end + 2, '[')) break;
    p.key = t.substr(i + 1, end - i - 1);
    i = end + 3;
    if (!plain_unsigned(t, i, p.a) || !at(i, ',') || !plain_unsigned(t, ++i, p.b) || !at(i, ']')) break;
    out.push_back(p);
    if (at(++i, '}')) {
      pos_ = i + 1;
      return true;
    }
    // Anything but ',' or '}' after a pair, whitespace included, ends the direct scan.
    if (!at(i++, ',')) break;
  }
  // Pairs pushed before the mismatch are removed and pos_ is restored, so the caller can read the
  // object again member by member.
  out.resize(before);
  pos_ = start;
  return false;
}

bool Reader::skip_into(std::string& out) {
  // Whitespace is skipped before from is taken, so the captured text starts at the value's first
  // character.
  ws();
  size_t from = pos_;
  if (!skip()) return false;
  out.assign(text_.substr(from, pos_ - from));
  return true;
}

// Containers are skipped recursively through map and array, so kMaxDepth also limits the
// recursion. Strings are fully decoded into a scratch string so that their escapes and UTF-8 are
// checked. Any other first character goes to number_text, which reports "expected a number".
bool Reader::skip() {
  if (!ok()) return false;
  switch (peek()) {
    case '{':
      return map([&](std::string_view) { return skip(); });
    case '[':
      return array([&](size_t) { return skip(); });
    case '"': {
      std::string tmp;
      return string_into(tmp);
    }
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: {
      std::string_view t;
      bool integral;
      return number_text(t, integral);
    }
  }
}

bool Reader::finish() {
  if (!ok()) return false;
  ws();
  if (pos_ != text_.size()) return fail("trailing characters");
  return true;
}

}  // namespace json
