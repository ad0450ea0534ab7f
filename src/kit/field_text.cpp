// UTF-8 helpers and Unicode text segmentation (UAX #29, through ICU).
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "kit/field.h"

namespace field::text {
namespace {

// Continuation bytes have the form 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Calls `f(c, bytes)` for each character until it returns false; an ill-formed
// sequence comes as U+FFFD with its encoding.
template <class F>
void each_char(std::string_view s, F f) {
  // U8_NEXT advances i past one sequence, or past the bad bytes with a negative c. The callback
  // then sees U+FFFD with its 3-byte encoding.
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    int32_t from = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    bool ok = c >= 0;
    if (!f(ok ? c : 0xFFFD, ok ? s.substr(from, i - from) : REPLACEMENT)) return;
  }
}

// One shared iterator per kind for the main thread, pointed at `s` for each
// query; null if ICU has no break data.
icu::BreakIterator* breaker(std::string_view s, bool words) {
  // Each thread creates its iterators on first use and keeps them. setText re-points them on every
  // call, so positions from an earlier query on another string no longer hold. On failure callers
  // get null and fall back.
  thread_local std::unique_ptr<icu::BreakIterator> graphemes, word_breaks;
  auto& it = words ? word_breaks : graphemes;
  UErrorCode status = U_ZERO_ERROR;
  if (!it) {
    it.reset(words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
                   : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    if (!it) return nullptr;
    status = U_ZERO_ERROR;
  }
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &status);
  it->setText(&ut, status);  // keeps its own shallow clone of `ut`
  // Closing here is possible because the iterator keeps its own clone of ut.
  utext_close(&ut);
  return U_SUCCESS(status) ? it.get() : nullptr;
}

// Stops at the first alphabetic or numeric scalar value.
bool alphanumeric(std::string_view s) {
  bool found = false;
  each_char(s, [&](UChar32 c, std::string_view) {
    auto type = u_charType(c);
    found = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
            type == U_OTHER_NUMBER;
    return !found;
  });
  return found;
}

}  // namespace

// Each ill-formed sequence becomes the 3-byte U+FFFD, so the result can be longer than s.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  each_char(s, [&](UChar32, std::string_view bytes) {
    out += bytes;
    return true;
  });
  return out;
}

// Counts every byte that is not a continuation byte.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += !continuation(c);
  return n;
}

// Example: in "é" (C3 A9), i = 1 snaps back to 0.
std::size_t snap(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (i > 0 && continuation(s[i])) --i;
  return i;
}

// Returns the offset of the lead byte after n earlier ones. Example: in "aéb", lead bytes sit at
// 0, 1 and 3, so n = 2 gives 3.
std::size_t offset_of_chars(std::string_view s, std::size_t n) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!continuation(s[i]) && n-- == 0) return i;
  return s.size();
}

// Four-byte sequences, lead byte 0xF0 or above, count as two units. A units value inside such a
// pair rounds forward: units 1 on a leading emoji gives the offset of the next character.
std::size_t from_utf16(std::string_view s, std::size_t units) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (continuation(s[i])) continue;
    if (count >= units) return i;
    count += static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
  }
  return s.size();
}

// Counts the units of the characters before snap(s, i).
std::size_t to_utf16(std::string_view s, std::size_t i) {
  std::size_t count = 0;
  for (char c : s.substr(0, snap(s, i))) {
    if (!continuation(c)) count += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
  }
  return count;
}

// Room counts only kept characters. C0 controls, DEL and C1 controls are dropped without using
// any, and the walk stops once room runs out.
std::string insertable(std::string_view s, const Filter& filter, std::size_t room) {
  std::string out;
  each_char(s, [&](UChar32 c, std::string_view bytes) {
    if (room == 0) return false;
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (!control && (!filter || filter(static_cast<char32_t>(c)))) {
      out += bytes;
      --room;
    }
    return true;
  });
  return out;
}

// Stops at the first non-space or ill-formed character from each end. The backward scan never
// passes start, so an all-space string becomes empty.
std::string_view trim(std::string_view s) {
  auto n = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < n) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  int32_t end = n;
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s.data(), start, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// following(i) is the first boundary after i. Without break data the step is one scalar value.
std::size_t next_grapheme(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  auto* it = breaker(s, false);
  if (!it) {  // no break data: one scalar value at a time
    do ++i;
    while (i < s.size() && continuation(s[i]));
    return i;
  }
  int32_t b = it->following(static_cast<int32_t>(i));
  return b == icu::BreakIterator::DONE ? s.size() : static_cast<std::size_t>(b);
}

// preceding(i) is the last boundary before i. The fallback returns the start of the character
// before i.
std::size_t prev_grapheme(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  i = std::min(i, s.size());
  auto* it = breaker(s, false);
  if (!it) return snap(s, i - 1);
  int32_t b = it->preceding(static_cast<int32_t>(i));
  return b == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(b);
}

// Starts at the boundary at or before i and returns the end of the first alphanumeric segment from
// there. Example: in "foo bar", i = 1 gives 3, and i = 3 skips the " " segment to give 7.
std::size_t next_word_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  auto* it = breaker(s, true);
  if (!it) return s.size();
  int32_t start = it->preceding(static_cast<int32_t>(i) + 1);
  if (start == icu::BreakIterator::DONE) start = 0;
  for (int32_t end = it->following(start); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    if (alphanumeric(s.substr(start, end - start))) return static_cast<std::size_t>(end);
  }
  return s.size();
}

// Walks segments backward from the first boundary at or after i. Example: in "foo bar", i = 6
// gives 4, and i = 4 skips " " to give 0.
std::size_t prev_word_start(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  i = std::min(i, s.size());
  auto* it = breaker(s, true);
  if (!it) return 0;
  // Every segment before the first boundary at or after i starts before i.
  int32_t end = it->following(static_cast<int32_t>(i) - 1);
  for (int32_t start = it->previous(); start != icu::BreakIterator::DONE; end = start, start = it->previous()) {
    if (alphanumeric(s.substr(start, end - start))) return static_cast<std::size_t>(start);
  }
  return 0;
}

// Double-clicking on spaces or punctuation selects that segment too. Without break data the whole
// text is the segment.
Range segment_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {s.size(), s.size()};
  auto* it = breaker(s, true);
  if (!it) return {0, s.size()};
  int32_t start = it->preceding(static_cast<int32_t>(i) + 1);
  if (start == icu::BreakIterator::DONE) start = 0;
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(it->following(start))};
}

}  // namespace field::text
