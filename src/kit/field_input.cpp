// The text field's geometry from its last paint, and the platform text-input
// client with its UTF-16 ranges.
#include <algorithm>

#include "kit/field.h"

namespace field {

// An empty field shows the placeholder even when masked. A masked field shows one U+2022 per
// scalar value, each three bytes in UTF-8.
std::string TextField::display_text() const {
  if (content_.empty()) return placeholder_;
  if (!masked) return content_;
  std::string bullets;
  for (std::size_t n = text::chars(content_); n > 0; --n) bullets += "\u2022";
  return bullets;
}

// In masked text each character becomes a 3-byte bullet. Example: content "é1", where é takes two
// bytes: i = 2 covers one character, so the display offset is 3.
std::size_t TextField::display_index(std::size_t i) const {
  i = snap(i);
  return masked ? 3 * text::chars(std::string_view(content_).substr(0, i)) : i;
}

// Right alignment applies only while the line is narrower than the element. Otherwise the line is
// shifted left by the scroll.
float TextField::shift(float width) const {
  if (align_right && last_layout && last_layout->width < width) return width - last_layout->width;
  return -scroll;
}

// Undoes the same shift that prepare applied, against the bounds of the last paint. In masked
// text, display offset 6 means two bullets, so the result is the byte offset of the third
// character.
std::size_t TextField::index_at(float x) const {
  if (!last_layout || !last_bounds || content_.empty()) return 0;
  const Rect& b = *last_bounds;
  float offset =
      align_right && last_layout->width < b.width ? x - b.x - (b.width - last_layout->width) : x - b.x + scroll;
  std::size_t i = last_layout->nearest(offset);
  // The layout may be older than the content: snapping keeps the index inside it.
  return masked ? text::offset_of_chars(content_, i / 3) : snap(i);
}

// from_utf16 moves an offset inside a surrogate pair forward to the next character. snap then
// clamps the result and orders the ends.
Range TextField::range_from_utf16(Range r) const {
  return snap(Range{text::from_utf16(content_, r.start), text::from_utf16(content_, r.end)});
}

std::size_t TextField::to_utf16(std::size_t i) const { return text::to_utf16(content_, i); }

Range TextField::range_to_utf16(Range r) const { return {to_utf16(r.start), to_utf16(r.end)}; }

// The returned range is the snapped one converted back to UTF-16, so the client learns what was
// actually used.
std::pair<std::string, Range> TextField::text_for_range(Range utf16) const {
  Range r = range_from_utf16(utf16);
  return {content_.substr(r.start, r.end - r.start), range_to_utf16(r)};
}

std::pair<Range, bool> TextField::selected_range() const { return {range_to_utf16(selection_), reversed_}; }

std::optional<Range> TextField::marked_range() const {
  if (!marked_) return std::nullopt;
  return range_to_utf16(*marked_);
}

// Without an explicit range, text replaces the composition if there is one, else the selection.
Range TextField::target(std::optional<Range> utf16) const {
  if (utf16) return range_from_utf16(*utf16);
  return marked_ ? *marked_ : selection_;
}

void TextField::replace_text_in_range(std::optional<Range> utf16, std::string_view text) {
  replace(target(utf16), text);
}

// Composition edits skip the filter, the limit, the undo stack and Edited; only notify fires.
// selected_utf16 counts within the composed text. Example: composing "かな" (6 bytes, 2 units) with
// selected {1, 1} puts the caret 3 bytes after r.start. Empty composed text ends the mark.
void TextField::replace_and_mark_text_in_range(std::optional<Range> utf16, std::string_view text,
                                               std::optional<Range> selected_utf16) {
  Range r = target(utf16);
  std::string composed = text::valid_utf8(text);
  content_.replace(r.start, r.end - r.start, composed);
  std::size_t end = r.start + composed.size();
  marked_ = composed.empty() ? std::nullopt : std::optional<Range>(Range{r.start, end});
  if (selected_utf16) {
    std::size_t a = text::from_utf16(composed, selected_utf16->start);
    std::size_t b = text::from_utf16(composed, selected_utf16->end);
    selection_ = {r.start + std::min(a, b), r.start + std::max(a, b)};
  } else {
    selection_ = {end, end};
  }
  notify();
}

// Uses the last paint's layout and shift, which may predate the latest edit. The rectangle takes
// the element's full height.
std::optional<Rect> TextField::bounds_for_range(Range utf16, Rect element) const {
  if (!last_layout) return std::nullopt;
  Range r = range_from_utf16(utf16);
  float left = element.x + shift(element.width);
  float x0 = left + last_layout->x_of(display_index(r.start));
  float x1 = left + last_layout->x_of(display_index(r.end));
  return Rect{x0, element.y, x1 - x0, element.height};
}

// Points outside the last painted text rectangle have no index.
std::optional<std::size_t> TextField::character_index_for_point(Point p) const {
  if (!last_bounds || !last_bounds->contains(p)) return std::nullopt;
  return to_utf16(index_at(p.x));
}

}  // namespace field
