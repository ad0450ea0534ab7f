// The single-line text field: content, selection, undo and redo, clipboard
// commands, keys and mouse, and the platform text-input client. Free of any UI
// toolkit: the view layer draws it, forwards input to it and sets its hooks.
// All indices are byte offsets into the UTF-8 content; UTF-16 offsets appear
// only in the text-input client's operations.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace field {

// The focused field's actions.
inline constexpr std::string_view CUT = "text::Cut";
inline constexpr std::string_view COPY = "text::Copy";
inline constexpr std::string_view PASTE = "text::Paste";
inline constexpr std::string_view UNDO = "text::Undo";
inline constexpr std::string_view REDO = "text::Redo";
inline constexpr std::string_view SELECT_ALL = "text::SelectAll";

inline constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

// A range start..end of offsets, start <= end.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start == end; }
  bool operator==(const Range&) const = default;
};

struct Point {
  float x = 0;
  float y = 0;
};

// Window coordinates in logical pixels.
struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool contains(Point p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
  bool operator==(const Rect&) const = default;
};

// What the field keeps of the line its last paint laid out: its width and
// the positions of the display text's character boundaries, exact anywhere.
struct Line {
  float width = 0;
  // The x of the boundary before `index`; past the end, the width.
  std::function<float(std::size_t)> x_of;
  // The boundary nearest to `x`; a tie goes to the earlier one.
  std::function<std::size_t(float)> nearest;
};

// The system clipboard's plain text, as the field reaches it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // None when the clipboard holds no text.
  virtual std::optional<std::string> read_text() = 0;
  virtual void write_text(std::string_view text) = 0;
};

struct Mods {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool cmd = false;
};

// Emitted after every change the user makes.
struct Edited {};

using Filter = std::function<bool(char32_t)>;

class TextField {
 public:
  explicit TextField(std::string placeholder = {}, std::size_t max_chars = UNBOUNDED, Filter filter = {});
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  // Set by the view layer: `on_notify` redraws the field's view; `on_edited`
  // carries `Edited` to the owner.
  std::function<void()> on_notify;
  std::function<void(Edited)> on_edited;

  // Display options; off in every field the program creates.
  bool masked = false;
  bool align_right = false;

  // Written by the drawing side: the scroll in its prepare step, the line and
  // the text rectangle in its paint step.
  float scroll = 0;
  std::optional<Line> last_layout;
  std::optional<Rect> last_bounds;

  const std::string& content() const { return content_; }
  const std::string& placeholder() const { return placeholder_; }
  Range selection() const { return selection_; }
  bool reversed() const { return reversed_; }
  std::optional<Range> marked() const { return marked_; }
  bool selecting() const { return selecting_; }
  std::size_t max_chars() const { return max_chars_; }
  // The moving end of the selection.
  std::size_t caret() const { return reversed_ ? selection_.start : selection_.end; }

  // Fills the field programmatically: caret at the end, both stacks emptied,
  // no filter or limit, no `Edited`.
  void set_text(std::string text);

  // Boundaries around `i`: extended grapheme clusters and words (UAX #29).
  std::size_t next_char(std::size_t i) const;
  std::size_t prev_char(std::size_t i) const;
  std::size_t next_word(std::size_t i) const;
  std::size_t prev_word(std::size_t i) const;

  // The editing primitive: filters and limits `text`, makes one undo entry
  // and emits `Edited` unless nothing changes.
  void replace(Range range, std::string_view text);
  // Selects `r` forward and notifies.
  void select(Range r);
  void select_to(std::size_t i);
  void delete_to(std::size_t i);
  // Pops from the redo stack when `redo`, else from the undo stack.
  void restore(bool redo);
  void clip(Clipboard& clipboard, bool cut);

  // The actions.
  void cut(Clipboard& clipboard) { clip(clipboard, true); }
  void copy(Clipboard& clipboard) { clip(clipboard, false); }
  void paste(Clipboard& clipboard);
  void undo() { restore(false); }
  void redo() { restore(true); }
  void select_all();
  // Runs the "text::" action `name`; false when it is none of them.
  bool run(std::string_view name, Clipboard& clipboard);

  // A key from the key-down listener; false when the field leaves it to the
  // owner (the event then propagates). The view focuses the field.
  bool key(std::string_view name, Mods mods);
  // Left button only; the view focuses the field and stops propagation.
  void mouse_down(float x, int click_count, bool shift);
  void mouse_move(float x);
  void mouse_up() { selecting_ = false; }
  // The content offset under window x, from the last paint.
  std::size_t index_at(float x) const;

  // The display text: the content, bullets when masked, else the placeholder
  // when empty.
  std::string display_text() const;
  // A content offset as an offset into the display text.
  std::size_t display_index(std::size_t i) const;
  // The line's x shift within an element this wide, as the last paint placed it.
  float shift(float width) const;

  // The platform text-input client. Ranges count UTF-16 code units.
  Range range_from_utf16(Range r) const;
  std::size_t to_utf16(std::size_t i) const;
  Range range_to_utf16(Range r) const;
  // The text of the range and the range actually used.
  std::pair<std::string, Range> text_for_range(Range utf16) const;
  std::pair<Range, bool> selected_range() const;
  std::optional<Range> marked_range() const;
  void unmark() { marked_.reset(); }
  void replace_text_in_range(std::optional<Range> utf16, std::string_view text);
  void replace_and_mark_text_in_range(std::optional<Range> utf16, std::string_view text,
                                      std::optional<Range> selected_utf16);
  std::optional<Rect> bounds_for_range(Range utf16, Rect element) const;
  std::optional<std::size_t> character_index_for_point(Point p) const;

 private:
  std::size_t snap(std::size_t i) const;
  Range snap(Range r) const;
  // The caret (with shift: the selection's moving end) to `i`.
  void move_to(std::size_t i, bool shift);
  void notify();
  void edited();
  Range target(std::optional<Range> utf16) const;
  bool key_move(std::string_view name, Mods mods);
  bool key_delete(std::string_view name, Mods mods);

  std::string content_;
  std::string placeholder_;
  Range selection_;
  bool reversed_ = false;
  std::optional<Range> marked_;
  std::vector<std::pair<std::string, Range>> undo_;
  std::vector<std::pair<std::string, Range>> redo_;
  Filter filter_;
  std::size_t max_chars_;
  bool selecting_ = false;
};

// Text helpers over UTF-8.
namespace text {
// `s` with every ill-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);
// The number of Unicode scalar values.
std::size_t chars(std::string_view s);
// `i` clamped to the text and moved back to the start of its character.
std::size_t snap(std::string_view s, std::size_t i);
// The byte offset after the first `n` characters (the length when fewer).
std::size_t offset_of_chars(std::string_view s, std::size_t n);
// The byte offset at which the count of UTF-16 code units reaches `units`
// (the length when the text is shorter), and the count before byte offset `i`.
std::size_t from_utf16(std::string_view s, std::size_t units);
std::size_t to_utf16(std::string_view s, std::size_t i);
// The characters of `s` that are not control characters and pass `filter`,
// at most `room` of them; ill-formed sequences count as U+FFFD.
std::string insertable(std::string_view s, const Filter& filter, std::size_t room);
// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s);
// Grapheme-cluster boundaries (UAX #29) after and before `i`.
std::size_t next_grapheme(std::string_view s, std::size_t i);
std::size_t prev_grapheme(std::string_view s, std::size_t i);
// Word boundaries (UAX #29), a segment being a word when it holds an
// alphabetic or numeric character: the end of the first word ending after `i`
// and the start of the last word starting before `i` (else the text's ends).
std::size_t next_word_end(std::string_view s, std::size_t i);
std::size_t prev_word_start(std::string_view s, std::size_t i);
// The word-boundary segment holding the character at `i`; empty at the end.
Range segment_at(std::string_view s, std::size_t i);
}  // namespace text

}  // namespace field
