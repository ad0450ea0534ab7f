// The text field's editing: content, selection, undo and redo, clipboard,
// keys and mouse.
#include "kit/field.h"

#include <algorithm>

namespace field {

// max_chars counts Unicode scalar values, as replace measures with text::chars, and UNBOUNDED by
// default never limits. An empty filter lets every non-control character through, since
// text::insertable checks for it.
TextField::TextField(std::string placeholder, std::size_t max_chars, Filter filter)
    : placeholder_(std::move(placeholder)), filter_(std::move(filter)), max_chars_(max_chars) {}

// Called after any change to content or selection so the view redraws. Unlike edited, it also
// fires for selection-only changes and for set_text.
void TextField::notify() {
  if (on_notify) on_notify();
}

// Fires only from replace and restore, the user's edits, always after the notify that their select
// call makes.
void TextField::edited() {
  if (on_edited) on_edited(Edited{});
}

// Offsets from outside (a stale layout, the input method, the owner) are
// clamped to the content and moved back to the start of their character.
std::size_t TextField::snap(std::size_t i) const { return text::snap(content_, i); }

// Orders the snapped ends, so a caller may pass them reversed: {5, 2} becomes {2, 5}.
Range TextField::snap(Range r) const {
  std::size_t a = snap(r.start), b = snap(r.end);
  return {std::min(a, b), std::max(a, b)};
}

// Skips the filter and max_chars, so the content may exceed the limit. The emptied stacks keep
// undo from returning to text from before the call.
void TextField::set_text(std::string text) {
  content_ = text::valid_utf8(text);
  selection_ = {content_.size(), content_.size()};
  reversed_ = false;
  marked_.reset();
  undo_.clear();
  redo_.clear();
  notify();
}

std::size_t TextField::next_char(std::size_t i) const { return text::next_grapheme(content_, snap(i)); }

std::size_t TextField::prev_char(std::size_t i) const { return text::prev_grapheme(content_, snap(i)); }

// A masked field moves by words straight to the content's ends, treating the whole content as a
// single word.
std::size_t TextField::next_word(std::size_t i) const {
  return masked ? content_.size() : text::next_word_end(content_, snap(i));
}

std::size_t TextField::prev_word(std::size_t i) const { return masked ? 0 : text::prev_word_start(content_, snap(i)); }

// Room is the limit minus the characters kept on both sides of the range. Example: max_chars 5,
// content "abcd", range {1, 3}: around is 1 + 1 = 2, so at most 3 characters go in. When the kept
// text already reaches the limit, room is 0 and only the deletion happens.
void TextField::replace(Range range, std::string_view text) {
  range = snap(range);
  std::string_view content = content_;
  std::size_t around = text::chars(content.substr(0, range.start)) + text::chars(content.substr(range.end));
  std::size_t room = max_chars_ > around ? max_chars_ - around : 0;
  std::string inserted = text::insertable(text, filter_, room);
  // Only a true no-op leaves no undo entry. Deleting a non-empty range with nothing to insert is
  // still recorded.
  if (range.empty() && inserted.empty()) return;
  // The entry holds the content and selection from before the edit. A new edit clears redo because
  // those states no longer follow from it.
  undo_.emplace_back(content_, selection_);
  redo_.clear();
  content_.replace(range.start, range.end - range.start, inserted);
  std::size_t caret = range.start + inserted.size();
  // Any edit ends the input method's composition.
  marked_.reset();
  select({caret, caret});
  edited();
}

void TextField::select(Range r) {
  selection_ = snap(r);
  reversed_ = false;
  notify();
}

// Moves only the moving end, which is start when reversed_. Crossing the anchor swaps the ends and
// flips the direction. Example: forward {2, 5}, select_to(1) gives {2, 1}, which becomes {1, 2}
// reversed, so the caret is 1 and the anchor 2.
void TextField::select_to(std::size_t i) {
  i = snap(i);
  (reversed_ ? selection_.start : selection_.end) = i;
  if (selection_.start > selection_.end) {
    std::swap(selection_.start, selection_.end);
    reversed_ = !reversed_;
  }
  notify();
}

void TextField::move_to(std::size_t i, bool shift) {
  if (shift) {
    select_to(i);
  } else {
    select({i, i});
  }
}

// With a selection, deletes that selection and ignores i. Otherwise it first stretches an empty
// selection from the caret to i.
void TextField::delete_to(std::size_t i) {
  if (selection_.empty()) select_to(i);
  replace(selection_, {});
}

// The current state goes onto the opposite stack before being overwritten, so undo followed by
// redo is a round trip. select snaps the restored selection and makes it forward.
void TextField::restore(bool redo) {
  auto& from = redo ? redo_ : undo_;
  auto& to = redo ? undo_ : redo_;
  if (from.empty()) return;
  to.emplace_back(std::move(content_), selection_);
  content_ = std::move(from.back().first);
  marked_.reset();
  select(from.back().second);
  from.pop_back();
  edited();
}

// Empty or masked selections leave the clipboard untouched.
void TextField::clip(Clipboard& clipboard, bool cut) {
  if (selection_.empty() || masked) return;
  clipboard.write_text(std::string_view(content_).substr(selection_.start, selection_.end - selection_.start));
  if (cut) replace(selection_, {});
}

// Trimming and turning tabs and line breaks into spaces keeps a pasted block on one line. Other
// control characters are then dropped by replace's filtering. Text that trims to nothing still
// deletes the selection.
void TextField::paste(Clipboard& clipboard) {
  auto got = clipboard.read_text();
  if (!got) return;
  std::string line(text::trim(*got));
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  replace(selection_, line);
}

void TextField::select_all() { select({0, content_.size()}); }

bool TextField::run(std::string_view name, Clipboard& clipboard) {
  if (name == CUT)
    cut(clipboard);
  else if (name == COPY)
    copy(clipboard);
  else if (name == PASTE)
    paste(clipboard);
  else if (name == UNDO)
    undo();
  else if (name == REDO)
    redo();
  else if (name == SELECT_ALL)
    select_all();
  else
    return false;
  return true;
}

// Handled keys get one more notify, after whatever the handlers already sent.
bool TextField::key(std::string_view name, Mods mods) {
  // "space" with control and cmd opens the character palette elsewhere; this
  // platform has none, so the key is only consumed.
  bool palette = name == "space" && mods.control && mods.cmd;
  if (!palette && !key_move(name, mods) && !key_delete(name, mods)) return false;
  notify();
  return true;
}

// Keys held with control go to the owner. On one line, up and down act as home and end. Precedence
// runs: line ends, word moves with alt, then collapsing a selection to its edge, for example {2,
// 6} with plain left puts the caret at 2, and only then a step of one grapheme.
bool TextField::key_move(std::string_view name, Mods mods) {
  bool left = name == "left", right = name == "right";
  bool start = name == "home" || name == "up", end = name == "end" || name == "down";
  if (!(left || right || start || end) || mods.control) return false;
  std::size_t to;
  if (start || (left && mods.cmd))
    to = 0;
  else if (end || (right && mods.cmd))
    to = content_.size();
  else if (mods.alt)
    to = left ? prev_word(caret()) : next_word(caret());
  else if (!mods.shift && !selection_.empty())
    to = left ? selection_.start : selection_.end;
  else
    to = left ? prev_char(caret()) : next_char(caret());
  move_to(to, mods.shift);
  return true;
}

// Cmd with backspace deletes the selection, or from the start of the content to the caret when
// nothing is selected.
bool TextField::key_delete(std::string_view name, Mods mods) {
  if (name == "backspace") {
    if (mods.cmd)
      replace(selection_.empty() ? Range{0, caret()} : selection_, {});
    else
      delete_to(mods.alt ? prev_word(caret()) : prev_char(caret()));
    return true;
  }
  if (name == "delete") {
    delete_to(mods.alt ? next_word(caret()) : next_char(caret()));
    return true;
  }
  return false;
}

// Masked content gets select-all on a double click as well, since it is one word. Only a plain
// single click starts a drag, because selecting_ is set only there.
void TextField::mouse_down(float x, int click_count, bool shift) {
  std::size_t i = index_at(x);
  if (click_count == 3 || (click_count == 2 && masked)) {
    select_all();
  } else if (click_count == 2) {
    select(text::segment_at(content_, i));
  } else if (shift) {
    select_to(i);
  } else {
    select({i, i});
    selecting_ = true;
  }
}

// Does nothing unless a plain click started a drag that mouse_up has not yet ended.
void TextField::mouse_move(float x) {
  if (!selecting_) return;
  select_to(index_at(x));
}

}  // namespace field
