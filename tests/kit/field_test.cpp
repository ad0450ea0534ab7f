// The text field model: boundaries, keys, selection, undo, clipboard, mouse,
// the text-input client and its UTF-16 ranges.
#include "kit/field.h"
#include "kit/field_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using field::Mods;
using field::Range;
using field::TextField;

// Test double for the system clipboard.
class RecordingClipboard final : public field::Clipboard {
 public:
  // What read_text returns; nullopt stands for a clipboard with no text on it.
  std::optional<std::string> text;
  // Each written string in order, so tests can check that nothing was written, or exactly what
  // was.
  std::vector<std::string> writes;
  std::optional<std::string> read_text() override { return text; }
  // Writing also replaces the text, so a paste after a copy reads back what was copied.
  void write_text(std::string_view t) override {
    writes.emplace_back(t);
    text = std::string(t);
  }
};

// A family emoji joined by three zero-width joiners: four 4-byte emoji plus three 3-byte joiners
// make 25 bytes and one grapheme.
const std::string FAMILY = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 25 bytes
// A thumbs-up plus a skin-tone modifier: two 4-byte code points forming one grapheme.
const std::string THUMB_MEDIUM = "\U0001F44D\U0001F3FD";                                  // 8 bytes
// "e" plus a combining acute accent: 1 + 2 bytes forming one grapheme.
const std::string E_ACUTE = "e\u0301";                                                    // 3 bytes
// Two regional indicators of 4 bytes each forming one flag.
const std::string FLAG = "\U0001F1EB\U0001F1F7";                                          // 8 bytes

// A laid-out line with character boundaries at `stops` (index, x), ascending.
field::Line line_of(std::vector<std::pair<std::size_t, float>> stops, float width) {
  // Gives the x of the last stop at or before i, so an index inside a multi-byte character gets
  // its character's start; past the last stop it gives the full width.
  auto x_of = [stops, width](std::size_t i) {
    float x = 0;
    for (auto [at, sx] : stops) {
      if (at > i) return x;
      x = sx;
    }
    return i > stops.back().first ? width : x;
  };
  // The strict < keeps the earlier stop on a tie: x = 115 between stops at 110 and 120 gives the
  // one at 110.
  auto nearest = [stops](float x) {
    auto best = stops.front();
    for (auto s : stops)
      if (std::abs(s.second - x) < std::abs(best.second - x)) best = s;
    return best.first;
  };
  return {width, x_of, nearest};
}

// A field that counts its `Edited` events and redraw requests.
struct Field : TextField {
  // Counts on_edited calls: undo and redo each add one, while set_text, selection changes and
  // composing add none.
  int edits = 0;
  // Counts redraw requests; set_text alone makes one.
  int notifies = 0;
  explicit Field(std::string placeholder = {}, std::size_t max_chars = field::UNBOUNDED, field::Filter f = {})
      : TextField(std::move(placeholder), max_chars, std::move(f)) {
    on_edited = [this](field::Edited) { ++edits; };
    on_notify = [this] { ++notifies; };
  }
  // Replaces the current selection, or the marked text if there is any, the way committed
  // input-method text arrives.
  void type(std::string_view s) { replace_text_in_range(std::nullopt, s); }
  bool press(std::string_view key, Mods m = {}) { return this->key(key, m); }
  // A reversed selection: the caret at `from`, then shift-left `times` times.
  void select_back(std::size_t from, int times) {
    // Collapses the selection at from, then moves the caret end back, giving the reversed
    // selection {from - times, from} on plain ASCII text.
    select({from, from});
    while (times-- > 0) press("left", {.shift = true});
  }
  // A one-line layout of 10 px per character, painted at x = 100.
  void paint() {
    // A stop at each byte that starts a UTF-8 code point (a continuation byte has top bits 10) and
    // at the end, 10 px apart; "aé" gives stops 0, 1 and 3 at 0, 10 and 20 px, with a width of 20.
    std::vector<std::pair<std::size_t, float>> stops;
    float x = 0;
    for (std::size_t i = 0; i <= content().size(); ++i) {
      if (i == content().size() || (static_cast<unsigned char>(content()[i]) & 0xC0) != 0x80) {
        stops.emplace_back(i, x);
        x += 10;
      }
    }
    last_layout = line_of(stops, x - 10);
    // The field is drawn at x 100, y 20, 200 px wide and 24 px high, so layout x = screen x - 100.
    last_bounds = field::Rect{100, 20, 200, 24};
  }
};

Mods shift() { return {.shift = true}; }
Mods alt() { return {.alt = true}; }
Mods cmd() { return {.cmd = true}; }

// --- Grapheme clusters -------------------------------------------------------

// The boundaries after and before offset `at`, of clusters or of words.
struct BoundaryCase {
  std::string text;
  std::size_t at;
  std::size_t next, prev;
};

// Each case gets a fresh field; words chooses the word steps instead of the cluster steps.
void expect_boundaries(const std::vector<BoundaryCase>& cases, bool words) {
  for (const auto& c : cases) {
    TextField f;
    f.set_text(c.text);
    EXPECT_EQ(words ? f.next_word(c.at) : f.next_char(c.at), c.next) << c.text << " @" << c.at;
    EXPECT_EQ(words ? f.prev_word(c.at) : f.prev_char(c.at), c.prev) << c.text << " @" << c.at;
  }
}

TEST(FieldGraphemes, StepOverWholeClusters) {
  // mixed places a at 0, the family at 1–26, the thumb at 26–34, the accented e at 34–37, the flag
  // at 37–45 and z at 45.
  std::string mixed = "a" + FAMILY + THUMB_MEDIUM + E_ACUTE + FLAG + "z";
  // Steps from the end stay at the end, and at 8 in FLAG + FLAG the step back reaches 0, two flags
  // of 8 bytes each.
  expect_boundaries(
      {
          {FAMILY, 0, 25, 0},
          {FAMILY, 25, 25, 0},
          {"a" + THUMB_MEDIUM + "b", 1, 9, 0},
          {"a" + THUMB_MEDIUM + "b", 9, 10, 1},
          {E_ACUTE + "x", 0, 3, 0},
          {E_ACUTE + "x", 3, 4, 0},
          {FLAG + FLAG, 8, 16, 0},
          {mixed, 1, 26, 0},
          {mixed, 26, 34, 1},
          {mixed, 34, 37, 26},
          {mixed, 37, 45, 34},
          // An offset inside a cluster's bytes is snapped to a character first.
          {FAMILY, 2, 25, 0},
      },
      false);
}

// Backspace after a cluster, or delete before it, must remove every byte of the cluster and leave
// the caret where the cluster started.
TEST(FieldGraphemes, BackspaceAndDeleteRemoveOneCluster) {
  for (const auto& cluster : {FAMILY, THUMB_MEDIUM, E_ACUTE, FLAG}) {
    Field f;
    f.set_text("x" + cluster + "y");
    f.select({1 + cluster.size(), 1 + cluster.size()});
    f.press("backspace");
    EXPECT_EQ(f.content(), "xy");
    EXPECT_EQ(f.selection(), (Range{1, 1}));
    f.set_text("x" + cluster + "y");
    f.select({1, 1});
    f.press("delete");
    EXPECT_EQ(f.content(), "xy");
  }
}

TEST(FieldGraphemes, ArrowsCrossClusters) {
  Field f;
  // set_text leaves the caret at the end, so one left press crosses the whole 25-byte family to 1,
  // and shift-right selects it all again.
  f.set_text("a" + FAMILY);
  f.press("left");
  EXPECT_EQ(f.caret(), 1u);
  f.press("right", shift());
  EXPECT_EQ(f.selection(), (Range{1, 26}));
}

// --- Words -------------------------------------------------------------------

TEST(FieldWords, NextAndPreviousWord) {
  // From inside or at the end of a word, the next step goes to that word's end; from the end of
  // one word it skips the space and the next word; from inside "world" (8) the step back reaches
  // its start (6).
  expect_boundaries(
      {
          {"hello world", 0, 5, 0},
          {"hello world", 3, 5, 0},
          {"hello world", 5, 11, 0},
          {"hello world", 6, 11, 0},
          {"hello world", 8, 11, 6},
          {"hello world", 11, 11, 6},
          {"  foo  ", 0, 5, 0},
          {"  foo  ", 7, 7, 2},
          {"foo.bar, baz", 3, 7, 0},
          {"foo.bar, baz", 8, 12, 0},
          {"foo/bar", 3, 7, 0},
          {"foo/bar", 7, 7, 4},
          {"a1 22 !!", 2, 5, 0},
          {"a1 22 !!", 8, 8, 3},
          {"can't stop", 0, 5, 0},
          {"... --- ...", 0, 11, 0},
          {"... --- ...", 11, 11, 0},
          {"caf" + E_ACUTE + " ok", 0, 6, 0},
      },
      true);
}

// A masked field has no word stops: word steps run straight to either end.
TEST(FieldWords, MaskedFieldJumpsToTheEnds) {
  TextField f;
  f.masked = true;
  f.set_text("hello world");
  EXPECT_EQ(f.next_word(0), 11u);
  EXPECT_EQ(f.prev_word(11), 0u);
}

// At 8 in "hello world", alt-backspace deletes back to the word start at 6 and cmd-backspace
// deletes back to 0; with both held, cmd decides. A selection is deleted alone whatever the
// modifier. Every case counts as exactly one edit.
TEST(FieldWords, WordAndLineDeletes) {
  struct Case {
    std::string text;
    Range selection;
    const char* key;
    Mods mods;
    std::string after;
    std::size_t caret;
  };
  std::vector<Case> cases = {
      {"hello world", {8, 8}, "backspace", alt(), "hello rld", 6},
      {"hello world", {8, 8}, "backspace", cmd(), "rld", 0},
      {"hello world", {8, 8}, "backspace", {.alt = true, .cmd = true}, "rld", 0},
      // With a selection, both delete only the selection.
      {"hello world", {1, 3}, "backspace", alt(), "hlo world", 1},
      {"hello world", {1, 3}, "backspace", cmd(), "hlo world", 1},
      {"hello world", {2, 2}, "delete", alt(), "he world", 2},
      {"hello world", {5, 5}, "delete", alt(), "hello", 5},
      {"a, b", {4, 4}, "backspace", alt(), "a, ", 3},
      {"a, b", {1, 1}, "delete", alt(), "a", 1},
      {"  hi!  ", {7, 7}, "backspace", alt(), "  ", 2},
      {"!!", {2, 2}, "backspace", alt(), "", 0},
  };
  // Each case starts from a fresh field so the edit count is exactly the one press.
  for (const auto& c : cases) {
    Field f;
    f.set_text(c.text);
    f.select(c.selection);
    EXPECT_TRUE(f.press(c.key, c.mods));
    EXPECT_EQ(f.content(), c.after) << c.text << " " << c.key;
    EXPECT_EQ(f.selection(), (Range{c.caret, c.caret})) << c.text << " " << c.key;
    EXPECT_EQ(f.edits, 1);
  }
}

// --- Selection direction -----------------------------------------------------

// Keys pressed one after another from a caret, with the selection and its
// direction after each.
TEST(FieldSelection, KeysMoveTheCaretEnd) {
  struct Step {
    const char* key;
    Mods mods;
    Range selection;
    bool reversed;
  };
  struct Script {
    std::string text;
    std::size_t caret;
    std::vector<Step> steps;
  };
  // The first script shows that a selection that shrinks back to a caret still reports reversed
  // until it grows forward; the second shows that up and down act like home and end, and that left
  // or right on a selection collapse it to one end without moving.
  std::vector<Script> scripts = {
      {"abcdefgh",
       5,
       {{"left", shift(), {4, 5}, true}, {"right", shift(), {5, 5}, true}, {"right", shift(), {5, 6}, false}}},
      {"abcdefgh",
       3,
       {{"home", shift(), {0, 3}, true},
        {"end", shift(), {3, 8}, false},  // the moving end passes the anchor
        {"left", {}, {3, 3}, false},      // collapses to the start instead of moving
        {"up", shift(), {0, 3}, true},
        {"right", {}, {3, 3}, false},
        {"down", {}, {8, 8}, false}}},
      {"he world",
       2,
       {{"right", alt(), {8, 8}, false},
        {"left", alt(), {3, 3}, false},
        {"left", {.alt = true, .shift = true}, {0, 3}, true},
        {"right", {.alt = true, .shift = true}, {2, 3}, true},
        {"right", {.alt = true, .shift = true}, {3, 8}, false},
        {"left", {.alt = true, .cmd = true}, {0, 0}, false}}},  // cmd wins over alt
  };
  // Steps run in order on the same field, each one starting from the selection the previous step
  // left.
  for (const auto& script : scripts) {
    Field f;
    f.set_text(script.text);
    f.select({script.caret, script.caret});
    for (const auto& step : script.steps) {
      f.press(step.key, step.mods);
      EXPECT_EQ(f.selection(), step.selection) << script.text << " " << step.key;
      EXPECT_EQ(f.reversed(), step.reversed) << script.text << " " << step.key;
    }
    EXPECT_EQ(f.edits, 0);  // selection changes are no edits
  }
}

// select_back(2, 1) leaves {1, 2} reversed; select-all must return {0, 3} facing forward.
TEST(FieldSelection, SelectAllIsForward) {
  Field f;
  f.set_text("abc");
  f.select_back(2, 1);
  ASSERT_TRUE(f.reversed());
  RecordingClipboard clip;
  EXPECT_TRUE(f.run(field::SELECT_ALL, clip));
  EXPECT_EQ(f.selection(), (Range{0, 3}));
  EXPECT_FALSE(f.reversed());
}

TEST(FieldKeys, UnhandledKeysPropagate) {
  Field f;
  f.set_text("abc");
  // Keys that the field does not act on return false so they reach other handlers; with control,
  // the arrows and home/end are not consumed either.
  for (auto key : {"enter", "escape", "tab", "space", "a"}) EXPECT_FALSE(f.press(key)) << key;
  for (auto key : {"home", "up", "end", "down", "left", "right"}) EXPECT_FALSE(f.press(key, {.control = true})) << key;
  EXPECT_FALSE(f.press("space", {.cmd = true}));
  // Unhandled keys must not ask for a redraw.
  EXPECT_EQ(f.notifies, 1);  // only set_text
  // The character palette has no counterpart here: consumed, nothing changes.
  EXPECT_TRUE(f.press("space", {.control = true, .cmd = true}));
  EXPECT_EQ(f.content(), "abc");
  // Control does not change backspace.
  EXPECT_TRUE(f.press("backspace", {.control = true}));
  EXPECT_EQ(f.content(), "ab");
}

// --- Undo and redo -----------------------------------------------------------

TEST(FieldUndo, OneEntryPerEdit) {
  // Two typings make two entries; two undos and one redo each emit Edited, giving 5; the redo
  // after new typing finds nothing and the count moves only by the typing, to 6.
  Field f;
  f.type("a");
  f.type("b");
  EXPECT_EQ(f.edits, 2);
  f.undo();
  EXPECT_EQ(f.content(), "a");
  EXPECT_EQ(f.selection(), (Range{1, 1}));
  f.undo();
  EXPECT_EQ(f.content(), "");
  f.redo();
  EXPECT_EQ(f.content(), "a");
  EXPECT_EQ(f.edits, 5);
  f.type("x");
  f.redo();  // typing emptied the redo stack
  EXPECT_EQ(f.content(), "ax");
  EXPECT_EQ(f.edits, 6);
}

// select_back(5, 2) selects "lo" reversed; typing "p" replaces it, and undo restores {3, 5}, now
// facing forward.
TEST(FieldUndo, RestoresSelectionForward) {
  Field f;
  f.set_text("hello");
  f.select_back(5, 2);
  ASSERT_TRUE(f.reversed());
  f.type("p");
  EXPECT_EQ(f.content(), "help");
  f.undo();
  EXPECT_EQ(f.content(), "hello");
  EXPECT_EQ(f.selection(), (Range{3, 5}));
  EXPECT_FALSE(f.reversed());
}

// set_text leaves the caret at the end, at 3, and empties the undo and redo stacks, so neither
// command changes the text.
TEST(FieldUndo, SetTextEmptiesBothStacks) {
  Field f;
  f.type("abc");
  f.undo();
  f.set_text("new");
  EXPECT_EQ(f.selection(), (Range{3, 3}));
  RecordingClipboard clip;
  f.run(field::UNDO, clip);
  f.run(field::REDO, clip);
  EXPECT_EQ(f.content(), "new");
  EXPECT_EQ(f.edits, 2);  // the typing and its undo; set_text emits none
}

// With a limit of 3, typing into "abc" does nothing; backspace at the end then deletes "c", the
// one real edit. The delete at the end and the backspace at 0 change nothing and make no entry, so
// the second undo finds the stack empty and emits nothing.
TEST(FieldUndo, NoOpEditsMakeNoEntry) {
  Field f("", 3);
  f.set_text("abc");
  f.type("d");  // full
  f.press("backspace");
  f.press("delete");  // at the end: nothing to delete
  f.select({0, 0});
  f.press("backspace");  // at the start
  EXPECT_EQ(f.edits, 1);
  f.undo();
  EXPECT_EQ(f.content(), "abc");
  f.undo();
  EXPECT_EQ(f.content(), "abc");
  EXPECT_EQ(f.edits, 2);
}

// --- Limit, filter and paste -------------------------------------------------

TEST(FieldLimit, FullFieldIgnoresTypingAndPasteFillsTheRoom) {
  // The paste may use the 3 characters freed by the selection and no more, so only "abc" of
  // "abcdef" goes in and the caret ends after it at 13.
  Field f("Search apps", 40);
  f.set_text(std::string(40, 'x'));
  f.type("y");
  EXPECT_EQ(f.content(), std::string(40, 'x'));
  EXPECT_EQ(f.edits, 0);
  f.select({10, 13});
  RecordingClipboard clip;
  clip.text = "abcdef";
  f.paste(clip);
  EXPECT_EQ(f.content(), std::string(10, 'x') + "abc" + std::string(27, 'x'));
  EXPECT_EQ(f.selection(), (Range{13, 13}));
}

// The limit of 3 counts code points: é, 😀 and 中 fit (9 bytes), and the fourth, é, is dropped.
TEST(FieldLimit, CountsCharactersNotBytes) {
  Field f("", 3);
  f.type("\u00E9\U0001F600\u4E2D\u00E9");
  EXPECT_EQ(f.content(), "\u00E9\U0001F600\u4E2D");
}

TEST(FieldLimit, FilterAndControlCharacters) {
  // The filter rejects 'x'; C0 controls, DEL and C1 controls (U+0085, U+009F) are dropped, while
  // the no-break space U+00A0 is kept.
  Field f("", field::UNBOUNDED, [](char32_t c) { return c != U'x'; });
  f.type("axb\x01\x7F\u0085\u009F\u00A0c");
  EXPECT_EQ(f.content(), "ab\u00A0c");
}

TEST(FieldPaste, Normalisation) {
  struct Case {
    std::string clip, before;
    Range selection;
    std::string after;
  };
  // Pasted text is trimmed of leading and trailing whitespace, including no-break, ideographic and
  // em spaces; tabs, CR and LF inside it each become one space. Text that trims to nothing still
  // deletes the selection but inserts nothing; control bytes such as ESC are removed; and an
  // invalid byte becomes U+FFFD.
  std::vector<Case> cases = {
      {"  a\tb\r\nc  ", "", {0, 0}, "a b  c"},
      {"\u00A0\u3000x y\u2003\n", "", {0, 0}, "x y"},
      {"one\ntwo", "[]", {1, 1}, "[one two]"},
      {" \t\r\n ", "keep", {1, 3}, "kp"},
      {" \t\r\n ", "keep", {2, 2}, "keep"},
      {"a\x01"
       "b\x1B[0m",
       "",
       {0, 0},
       "ab[0m"},
      {"\xFF"
       "ok",
       "",
       {0, 0},
       "\uFFFDok"},
  };
  for (const auto& c : cases) {
    Field f;
    f.set_text(c.before);
    f.select(c.selection);
    RecordingClipboard clip;
    clip.text = c.clip;
    f.paste(clip);
    EXPECT_EQ(f.content(), c.after) << c.clip;
  }
}

// With no text on the clipboard, a paste leaves the selected text in place and counts no edit.
TEST(FieldPaste, NoTextOnTheClipboard) {
  Field f;
  f.set_text("abc");
  f.select({0, 3});
  RecordingClipboard clip;
  f.run(field::PASTE, clip);
  EXPECT_EQ(f.content(), "abc");
  EXPECT_EQ(f.edits, 0);
}

// --- Clipboard ---------------------------------------------------------------

TEST(FieldClipboard, CopyAndCut) {
  // Copy and cut with an empty selection write nothing. Once "hello" is selected, copy writes it
  // without editing, cut writes it again and removes it as one undoable edit, and an unknown
  // action returns false.
  Field f;
  f.set_text("hello world");
  RecordingClipboard clip;
  f.run(field::COPY, clip);  // empty selection: nothing
  f.run(field::CUT, clip);
  EXPECT_TRUE(clip.writes.empty());
  f.select({0, 5});
  f.run(field::COPY, clip);
  EXPECT_EQ(f.content(), "hello world");
  f.run(field::CUT, clip);
  EXPECT_EQ(f.content(), " world");
  EXPECT_EQ(clip.writes, (std::vector<std::string>{"hello", "hello"}));
  EXPECT_EQ(f.edits, 1);
  f.undo();
  EXPECT_EQ(f.content(), "hello world");
  EXPECT_FALSE(f.run("text::Bold", clip));
}

// A masked field writes nothing to the clipboard, and cut also leaves its text unchanged.
TEST(FieldClipboard, MaskedFieldNeverCopies) {
  Field f;
  f.masked = true;
  f.set_text("secret");
  f.select({0, 6});
  RecordingClipboard clip;
  f.copy(clip);
  f.cut(clip);
  EXPECT_TRUE(clip.writes.empty());
  EXPECT_EQ(f.content(), "secret");
}

// --- Mouse -------------------------------------------------------------------

TEST(FieldMouse, DoubleClickSelectsTheSegment) {
  struct Case {
    std::string text;
    std::size_t at;
    Range selected;
  };
  // A double-click at an index selects the segment at that index: a space alone, the word on
  // either side, "/" alone, or "x.y" as one segment; at the very end it selects nothing.
  std::vector<Case> cases = {
      {"ab cd", 2, {2, 3}}, {"ab cd", 5, {5, 5}}, {"ab cd", 0, {0, 2}},
      {"ab cd", 4, {3, 5}}, {"x/y", 1, {1, 2}},   {"x.y z", 1, {0, 3}},
  };
  for (const auto& c : cases) {
    Field f;
    f.set_text(c.text);
    f.paint();
    // paint() puts index i at screen x 100 + 10 i, and 2 is the click count.
    f.mouse_down(100 + 10 * static_cast<float>(c.at), 2, false);
    EXPECT_EQ(f.selection(), c.selected) << c.text << " @" << c.at;
    EXPECT_FALSE(f.reversed());
    EXPECT_FALSE(f.selecting());
  }
}

TEST(FieldMouse, TripleClickAndMaskedDoubleClickSelectAll) {
  Field f;
  f.set_text("ab cd");
  f.paint();
  // x 110 is index 1; a triple click selects the whole text, and once the field is masked, a
  // double click does too.
  f.mouse_down(110, 3, false);
  EXPECT_EQ(f.selection(), (Range{0, 5}));
  f.masked = true;
  f.mouse_down(110, 2, false);
  EXPECT_EQ(f.selection(), (Range{0, 5}));
}

TEST(FieldMouse, DragExtendsAndReleaseEnds) {
  Field f;
  f.set_text("abcdefgh");
  f.paint();
  // Index 5 becomes the anchor and dragging starts; moving to index 2 selects back to the anchor,
  // reversed, and moving to index 7 flips it forward.
  f.mouse_down(150, 1, false);
  EXPECT_TRUE(f.selecting());
  f.mouse_move(120);
  EXPECT_EQ(f.selection(), (Range{2, 5}));
  EXPECT_TRUE(f.reversed());
  f.mouse_move(170);
  EXPECT_EQ(f.selection(), (Range{5, 7}));
  EXPECT_FALSE(f.reversed());
  // After release, moves no longer change the selection.
  f.mouse_up();
  f.mouse_move(100);
  EXPECT_EQ(f.selection(), (Range{5, 7}));
  // Shift-click at index 3 extends from the anchor 5, giving {3, 5}, and does not start a drag.
  f.mouse_down(130, 1, true);  // shift-click extends
  EXPECT_EQ(f.selection(), (Range{3, 5}));
  EXPECT_FALSE(f.selecting());
}

TEST(FieldMouse, IndexAtNearestBoundary) {
  Field f;
  f.set_text("abcdefghij");
  // With no layout yet, every point gives 0.
  EXPECT_EQ(f.index_at(150), 0u);  // never painted
  f.paint();
  EXPECT_EQ(f.index_at(114), 1u);
  EXPECT_EQ(f.index_at(115), 1u);  // a tie goes to the earlier boundary
  EXPECT_EQ(f.index_at(116), 2u);
  EXPECT_EQ(f.index_at(50), 0u);
  EXPECT_EQ(f.index_at(900), 10u);
  // A scroll of 30 shifts the text left, so x 100 reads layout x 30, which is index 3.
  f.scroll = 30;
  EXPECT_EQ(f.index_at(100), 3u);
  f.scroll = 0;
  // With right alignment, the 100 px line starts at 100 + 200 - 100 = 200, so x 220 is index 2.
  f.align_right = true;  // a 100 px line in a 200 px field starts at 200
  EXPECT_EQ(f.index_at(220), 2u);
  // A masked layout has 3-byte bullets: x 120 hits bullet 2, which is byte 4 of "ééé", and x 190
  // hits bullet 9, past the 3 characters, so it is clamped to the end, byte 6.
  f.masked = true;  // bullets: 3 layout bytes per character
  std::vector<std::pair<std::size_t, float>> bullets;
  for (std::size_t i = 0; i <= 10; ++i) bullets.emplace_back(3 * i, 10.0f * static_cast<float>(i));
  f.align_right = false;
  f.last_layout = line_of(bullets, 100);
  f.set_text("\u00E9\u00E9\u00E9");
  EXPECT_EQ(f.index_at(120), 4u);
  EXPECT_EQ(f.index_at(190), 6u);
}

// --- Offsets from outside are clamped and snapped ----------------------------

TEST(FieldClamp, StaleLayoutIndexStaysInTheContent) {
  // The layout still describes the 10-character text while the content is "éé", 4 bytes.
  Field f;
  f.set_text("abcdefghij");
  f.paint();
  f.set_text("\u00E9\u00E9");   // shorter, and two bytes per character
  // Layout index 1 falls inside the first é and snaps back to 0; index 9 is past the end and is
  // clamped to 4.
  f.mouse_down(110, 1, false);  // layout index 1: inside the first é
  EXPECT_EQ(f.selection(), (Range{0, 0}));
  f.mouse_move(190);  // layout index 9: past the content
  EXPECT_EQ(f.selection(), (Range{0, 4}));
  f.type("x");
  EXPECT_EQ(f.content(), "x");
  // Point index 3 is clamped to the length of "x", which is 1; the double click there selects the
  // empty segment at the end.
  EXPECT_EQ(f.character_index_for_point({130, 30}), 1u);
  f.mouse_down(150, 2, false);
  EXPECT_EQ(f.selection(), (Range{1, 1}));
}

TEST(FieldClamp, EditingOffsetsStayInTheContent) {
  Field f;
  // "aé b" without the space: a is 1 byte and é is 2, so the end is 4 and offset 2 lies inside é.
  f.set_text("a\u00E9b");
  // 99 is clamped to 4; 2 snaps back to 1, so the selection is {1, 4}.
  f.select_to(99);
  EXPECT_EQ(f.selection(), (Range{4, 4}));
  f.select_to(2);  // inside é
  EXPECT_EQ(f.selection(), (Range{1, 4}));
  // {2, 99} becomes {1, 4}; the reversed {7, 1} is put in order and clamped to {1, 2}.
  f.replace({2, 99}, "x");
  EXPECT_EQ(f.content(), "ax");
  f.replace({7, 1}, "y");  // reversed and beyond
  EXPECT_EQ(f.content(), "ay");
  f.set_text("ab");
  // The caret is at the end, so deleting towards 1000 deletes nothing; out-of-range offsets in the
  // step functions are clamped to the end, 2.
  f.delete_to(1000);
  EXPECT_EQ(f.content(), "ab");
  EXPECT_EQ(f.next_char(1000), 2u);
  EXPECT_EQ(f.prev_char(1000), 1u);
}

TEST(FieldClamp, InputMethodRangesStayInTheContent) {
  Field f;
  // Offset 2 in UTF-16 falls inside the emoji's surrogate pair and moves to its end, so "x" goes
  // after the emoji; {50, 40} is clamped to the end.
  f.set_text("a\U0001F600b");                 // UTF-16: a=0, 😀=1..3, b=3
  f.replace_text_in_range(Range{2, 2}, "x");  // inside the surrogate pair
  EXPECT_EQ(f.content(), "a\U0001F600xb");
  f.replace_text_in_range(Range{50, 40}, "z");
  EXPECT_EQ(f.content(), "a\U0001F600xbz");
  // The selected range {7, 9} counts from the start of the inserted "k" and is clamped to its
  // single unit, so the selection ends up after "k", at byte 9; the marked range covers "k" at
  // bytes 8–9.
  f.replace_and_mark_text_in_range(Range{100, 200}, "k", Range{7, 9});
  EXPECT_EQ(f.content(), "a\U0001F600xbzk");
  EXPECT_EQ(f.marked(), (Range{8, 9}));
  EXPECT_EQ(f.selection(), (Range{9, 9}));
  // The reply gives the range actually used, clamped to the 7 UTF-16 units of the content.
  auto [text, actual] = f.text_for_range({1, 99});
  EXPECT_EQ(text, "\U0001F600xbzk");
  EXPECT_EQ(actual, (Range{1, 7}));
}

// --- UTF-16 offsets ----------------------------------------------------------

TEST(FieldUtf16, ConvertsBothWays) {
  TextField f;
  f.set_text("a\u00E9\U0001F600\u4E2Dz");  // bytes 0,1,3,7,10,11; UTF-16 0,1,2,4,5,6
  struct Case {
    std::size_t utf16, byte;
  };
  // A UTF-16 offset inside the emoji's pair (3) maps to the end of the emoji, byte 7; an offset
  // past the end (7, 100) maps to the end, byte 11.
  for (auto c : std::vector<Case>{{0, 0}, {1, 1}, {2, 3}, {3, 7}, {4, 7}, {5, 10}, {6, 11}, {7, 11}, {100, 11}}) {
    EXPECT_EQ(f.range_from_utf16({c.utf16, c.utf16}).start, c.byte) << c.utf16;
  }
  for (auto c : std::vector<Case>{{0, 0}, {1, 1}, {2, 3}, {4, 7}, {5, 10}, {6, 11}}) {
    EXPECT_EQ(f.to_utf16(c.byte), c.utf16) << c.byte;
  }
  // A byte offset inside the emoji maps back to the emoji's start, UTF-16 2; an offset past the
  // end maps to 6.
  EXPECT_EQ(f.to_utf16(5), 2u);  // inside the emoji: its start
  EXPECT_EQ(f.to_utf16(99), 6u);
  EXPECT_EQ(f.range_from_utf16({2, 4}), (Range{3, 7}));
  EXPECT_EQ(f.range_to_utf16({3, 10}), (Range{2, 5}));
}

TEST(FieldUtf16, SelectedRangeCarriesDirection) {
  Field f;
  f.set_text("\U0001F600ab");
  // Selecting back from 6 over "b" and "a" gives bytes {4, 6}, which are UTF-16 {2, 4} after the
  // 2-unit emoji, reported as reversed.
  f.select_back(6, 2);
  auto [range, reversed] = f.selected_range();
  EXPECT_EQ(range, (Range{2, 4}));
  EXPECT_TRUE(reversed);
  // Shift-home moves the moving end to 0 while the anchor stays at byte 6, UTF-16 4.
  f.press("home", shift());
  EXPECT_EQ(f.selected_range().first, (Range{0, 4}));
}

// --- Marked text -------------------------------------------------------------

TEST(FieldMarked, ComposingEmitsNoEditedAndCommitMakesOneEntry) {
  Field f;
  f.set_text("ab");
  f.select({1, 1});
  // Each call replaces the previous marked text, so only the last string "你" (3 bytes) remains;
  // the Range{0, 1} is relative to it and selects it, giving bytes {1, 4}, or UTF-16 {1, 2}.
  f.replace_and_mark_text_in_range(std::nullopt, "n", std::nullopt);
  f.replace_and_mark_text_in_range(std::nullopt, "ni", std::nullopt);
  f.replace_and_mark_text_in_range(std::nullopt, "\u4F60", Range{0, 1});
  EXPECT_EQ(f.content(), "a\u4F60b");
  EXPECT_EQ(f.marked(), (Range{1, 4}));
  EXPECT_EQ(f.marked_range(), (Range{1, 2}));
  EXPECT_EQ(f.selection(), (Range{1, 4}));
  // Composing never emits Edited but asks for a redraw at each step.
  EXPECT_EQ(f.edits, 0);
  EXPECT_GE(f.notifies, 4);

  // The committed text replaces the marked "你", the caret goes after "你好" at byte 7, and the
  // composition counts as one edit.
  f.replace_text_in_range(std::nullopt, "\u4F60\u597D");  // commits over the marked range
  EXPECT_EQ(f.content(), "a\u4F60\u597Db");
  EXPECT_EQ(f.selection(), (Range{7, 7}));
  EXPECT_FALSE(f.marked());
  EXPECT_EQ(f.edits, 1);
  f.undo();  // the entry holds the uncommitted text
  EXPECT_EQ(f.content(), "a\u4F60b");
  EXPECT_FALSE(f.marked());
  f.undo();  // set_text emptied the stack before the composition
  EXPECT_EQ(f.content(), "a\u4F60b");
  EXPECT_EQ(f.edits, 2);
}

// Marking an empty string cancels the composition and removes the marked text.
TEST(FieldMarked, EmptyCompositionAndUnmark) {
  Field f;
  f.set_text("ab");
  f.replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt);
  f.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);  // cancelled
  EXPECT_EQ(f.content(), "ab");
  EXPECT_FALSE(f.marked_range());
  f.replace_and_mark_text_in_range(std::nullopt, "y", std::nullopt);
  int notifies = f.notifies;
  // Unmarking keeps "y" as plain text without asking for a redraw and without counting an edit.
  f.unmark();
  EXPECT_EQ(f.content(), "aby");
  EXPECT_FALSE(f.marked());
  EXPECT_EQ(f.notifies, notifies);
  EXPECT_EQ(f.edits, 0);
}

TEST(FieldMarked, EditsUndoAndSetTextClearIt) {
  Field f;
  // set_text drops the marked text; later, undo both reverts the typed "y" and drops the new
  // uncommitted "k", leaving "x".
  f.replace_and_mark_text_in_range(std::nullopt, "k", std::nullopt);
  f.set_text("x");
  EXPECT_FALSE(f.marked());
  f.type("y");
  f.replace_and_mark_text_in_range(std::nullopt, "k", std::nullopt);
  f.undo();
  EXPECT_FALSE(f.marked());
  EXPECT_EQ(f.content(), "x");
}

// --- Geometry for the input method -------------------------------------------

TEST(FieldGeometry, BoundsAndCharacterIndex) {
  Field f;
  // Bytes: a 0, 😀 1–5, b 5, c 6, end 7; in UTF-16: a 0, 😀 1–3, b 3, c 4, end 5. With no layout,
  // both queries give nothing.
  f.set_text("a\U0001F600bc");
  field::Rect element{100, 20, 200, 24};
  EXPECT_FALSE(f.bounds_for_range({0, 1}, element));
  EXPECT_FALSE(f.character_index_for_point({110, 30}));
  f.paint();
  // UTF-16 {1, 3} is the emoji at layout x 10–20, so its rectangle starts at 110 and is 10 px
  // wide, with the element's height.
  EXPECT_EQ(f.bounds_for_range({1, 3}, element), (field::Rect{110, 20, 10, 24}));
  f.scroll = 5;
  // {3, 9} is clamped to "bc", layout x 20–40, shifted 5 px left by the scroll.
  EXPECT_EQ(f.bounds_for_range({3, 9}, element), (field::Rect{115, 20, 20, 24}));
  f.scroll = 0;
  // Both edges of the element count as inside; a point below it or left of it gives nothing.
  EXPECT_EQ(f.character_index_for_point({120, 20}), 3u);  // top-left edge included
  EXPECT_EQ(f.character_index_for_point({300, 44}), 5u);  // bottom-right edge included
  EXPECT_FALSE(f.character_index_for_point({120, 45}));
  EXPECT_FALSE(f.character_index_for_point({99, 30}));
}

TEST(FieldGeometry, DisplayText) {
  // With no content, the placeholder is displayed.
  TextField f("Search apps");
  EXPECT_EQ(f.display_text(), "Search apps");
  f.set_text("a\u00E9");
  EXPECT_EQ(f.display_text(), "a\u00E9");
  EXPECT_EQ(f.display_index(3), 3u);
  f.masked = true;
  // Masked text shows one 3-byte bullet per character, so byte 3, after the second character, maps
  // to 6 and byte 1 maps to 3.
  EXPECT_EQ(f.display_text(), "\u2022\u2022");
  EXPECT_EQ(f.display_index(3), 6u);
  EXPECT_EQ(f.display_index(1), 3u);
}

TEST(FieldText, InvalidUtf8BecomesReplacementCharacters) {
  Field f;
  // A truncated two-byte lead followed by "(" becomes U+FFFD then "(", and the truncated four-byte
  // sequence becomes a single U+FFFD.
  f.set_text("a\xC3(\xF0\x9F\x98");
  EXPECT_EQ(f.content(), "a\uFFFD(\uFFFD");
  f.replace_and_mark_text_in_range(std::nullopt, "\xE2\x82", std::nullopt);
  EXPECT_EQ(f.content(), "a\uFFFD(\uFFFD\uFFFD");
  // Marked text is cleaned the same way: the 3-byte U+FFFD starts after the 8 bytes already there.
  EXPECT_EQ(f.marked(), (Range{8, 11}));
}

}  // namespace

TEST(FieldPieces, CutAfterSpacesOrAtGraphemesAndAtTheMarkedRange) {
  // Words: cut after the first space once a piece holds 32 bytes.
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  // An empty marked range leaves the cuts to the text alone; the last cut is always the text's
  // length.
  auto ends = field::piece_ends(words, {});
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back(), words.size());
  std::size_t start = 0;
  for (std::size_t e : ends) {
    // No piece may exceed 128 bytes, and every piece but the last ends with a space.
    EXPECT_LE(e - start, 128u);
    if (e != words.size()) {
      EXPECT_EQ(words[e - 1], ' ');
    }
    start = e;
  }
  // An edit in the first piece leaves the later pieces as they were.
  std::string edited = "x" + words;
  // Prepending one byte moves every cut after the first by exactly one, so the pieces after the
  // edit keep their content.
  auto after = field::piece_ends(edited, {});
  ASSERT_EQ(after.size(), ends.size());
  for (std::size_t i = 1; i < ends.size(); ++i) EXPECT_EQ(after[i], ends[i] + 1);
  // No space: cuts at most 128 bytes apart, never inside a grapheme.
  std::string clusters;
  while (clusters.size() < 1000) clusters += E_ACUTE + FAMILY + FLAG;
  start = 0;
  for (std::size_t e : field::piece_ends(clusters, {})) {
    EXPECT_LE(e - start, 128u);
    // A cut is a grapheme boundary when stepping forward and back again from it returns to the
    // same place.
    EXPECT_TRUE(e == clusters.size() || field::text::prev_grapheme(clusters, field::text::next_grapheme(clusters, e)) == e) << e;
    start = e;
  }
  // The marked range is a piece of its own.
  auto marked = field::piece_ends(words, {50, 53});
  EXPECT_NE(std::find(marked.begin(), marked.end(), 50u), marked.end());
  EXPECT_NE(std::find(marked.begin(), marked.end(), 53u), marked.end());
}
