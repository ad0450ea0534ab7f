// Text: fonts registered under family aliases, and shaping of
// one line (with runs, measuring and x <-> byte index) or of a wrapped block.
// Indices are byte offsets into UTF-8 text.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/result.h"
#include "input.h"
#include "style.h"

#include <QGlyphRun>
#include <QImage>

class QPainter;
class QTextLayout;
class QFont;

namespace fw {

// The family name views use for the system UI font.
inline constexpr const char* SYSTEM_FONT = ".SystemUIFont";

struct Font {
  std::string family;  // an alias, a registered family, or empty for the system UI font
  float weight = 400;
  bool italic = false;
};

// A font file held in memory (borrowed: the bytes must stay alive), and the
// file where the system may hold the same bytes with their SHA-256 (hex).
struct FontFile {
  std::span<const unsigned char> bytes;
  std::string copy;
  std::string sha256;
};
// Registers the files and returns the family names they declare. A file whose
// copy holds the same bytes is read from the copy, which the process may map
// already and shares with others: the bytes in memory are then never touched.
fw::Result<std::vector<std::string>> register_fonts(std::span<const FontFile> files);
// Makes `alias` name `family` (e.g. "Paper Mono" → the registered family).
void alias_font(const std::string& alias, const std::string& family);
// The family a name resolves to after aliases ("" and ".SystemUIFont" give
// the system UI font's alias target).
std::string resolve_family(const std::string& name);
QFont qfont(const Font& font, float size);

// A run of a shaped line: `len` bytes in one font and colour.
struct TextRun {
  size_t len = 0;
  Font font;
  std::optional<Hsla> color;  // none: the colour given to `paint`
  bool underline = false;
};

// One shaped line of text.
class ShapedLine {
 public:
  ShapedLine();
  ~ShapedLine();
  ShapedLine(ShapedLine&&) noexcept;
  ShapedLine& operator=(ShapedLine&&) noexcept;

  float width() const { return width_; }
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }
  const std::string& text() const { return text_; }
  // x of the boundary before byte `index` (beyond the end: the width).
  float x_for_index(size_t index) const;
  // The character boundary nearest to `x` (a tie goes to the earlier one;
  // beyond the last character, the length).
  size_t index_for_x(float x) const;
  // Paints with the top of a line box of `line_height` at `origin`.
  void paint(QPainter& p, Point origin, float line_height, Hsla color) const;

 private:
  friend ShapedLine shape_line(std::string_view, float, const std::vector<TextRun>&);
  std::string text_;
  std::vector<int> utf16_of_byte_;  // size text_.size() + 1
  std::vector<size_t> byte_of_utf16_;
  // What the line was shaped from: Qt's layout of it is made again for a
  // caret position (text fields) rather than kept by every line painted.
  std::vector<TextRun> runs_;
  float shaped_size_ = 0;
  mutable std::unique_ptr<QTextLayout> layout_;
  // The glyphs of one run with its colour (none: the paint colour) and, when
  // underlined, its x range.
  struct Glyphs {
    QGlyphRun run;
    std::optional<Hsla> color;
    std::optional<std::pair<float, float>> underline;
  };
  std::vector<Glyphs> glyphs_;
  // The same glyphs at the line's own size in vertically hinted faces, for
  // painting at 1x; made on first use.
  mutable std::optional<std::vector<QGlyphRun>> hinted_;
  float width_ = 0, ascent_ = 0, descent_ = 0;
  float scale_ = 1;  // the line is shaped at this multiple of its size
  // The line drawn as an image, per colour, scale and sub-pixel phase: only
  // the part with ink, `at` device pixels into the line's padded box.
  struct Sprite {
    uint32_t argb;
    float dpr, phase;
    QImage image;
    QPoint at;
  };
  mutable std::vector<Sprite> sprites_;
  const std::vector<QGlyphRun>& hinted() const;
  std::unique_ptr<QTextLayout> lay_out() const;
  const QTextLayout& layout() const;
  void draw_runs(QPainter& p, float x, float baseline, Hsla color, float dpr) const;
};

// Shapes `text` at font `size` with `runs` (their lengths should cover the
// text; the last run extends to the end).
ShapedLine shape_line(std::string_view text, float size, const std::vector<TextRun>& runs);

// A text element's lines, wrapped at a width (or not), possibly cut with an
// ellipsis.
struct TextBlock {
  std::vector<ShapedLine> lines;
  float width = 0;  // the widest line
  float line_height = 0;
  float first_baseline = 0;  // from the block's top
  float height() const { return line_height * static_cast<float>(lines.size()); }
};

// Per-window cache of shaped blocks, kept for the entries used in the last
// two frames.
class TextCache {
 public:
  // Lines of `text` in `style` for a box `width` wide (< 0: unlimited):
  // wrapped at it, or cut with an ellipsis when the style says so.
  std::shared_ptr<TextBlock> block(const std::string& text, const ResolvedText& style, float width);
  // The width of the widest unbreakable piece (min-content width).
  float min_width(const std::string& text, const ResolvedText& style);
  void end_frame();

 private:
  // What a block depends on; `text` and `family` point into the stored entry
  // (or into the caller's strings for a lookup).
  struct Key {
    std::string_view text, family;
    float size, weight, line_height, width;
    uint8_t flags;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Entry {
    std::unique_ptr<std::string[]> strings;  // owns the key's text and family
    std::shared_ptr<TextBlock> block;
    unsigned frame;
  };
  std::unordered_map<Key, Entry, KeyHash> entries_;
  unsigned frame_ = 0;
};

}  // namespace fw
