// The text field's line as pieces shaped one by one: a long line costs one
// shaped piece per edit, since the pieces it does not touch come from a cache
// keyed by their text, font and size, and only pieces in sight are painted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/text.h"
#include "framework/window.h"
#include "kit/field.h"

namespace field {

// One laid-out line: pieces end to end. Positions are exact anywhere in it.
class PieceLine {
 public:
  struct Piece {
    std::size_t start = 0;  // byte offset of the piece in the line
    float x = 0;
    std::shared_ptr<const fw::ShapedLine> shaped;
  };
  PieceLine(std::string text, std::vector<Piece> pieces);

  const std::string& text() const { return text_; }
  float width() const { return width_; }
  // x of the boundary before byte `index` (beyond the end: the width).
  float x_for_index(std::size_t index) const;
  // The character boundary nearest to `x`; a tie goes to the earlier one.
  std::size_t index_for_x(float x) const;
  // Paints the pieces that reach into line x `from`..`to`, the line's start
  // at `origin`.
  void paint(fw::Window& w, fw::Point origin, float line_height, fw::Hsla colour, float from, float to) const;

 private:
  const Piece& piece_at(std::size_t index) const;
  std::string text_;
  std::vector<Piece> pieces_;
  float width_ = 0;
};

// Lays lines out from pieces it keeps while the last two lines use them.
class PieceCache {
 public:
  // `text` in `font` at `size`, the byte range `underline` underlined.
  std::shared_ptr<const PieceLine> lay_out(std::string text, const fw::Font& font, float size,
                                           std::optional<Range> underline);

 private:
  struct Entry {
    std::shared_ptr<const fw::ShapedLine> shaped;
    unsigned used = 0;
  };
  std::unordered_map<std::string, Entry> entries_;  // by a key of text, font, size and underline
  unsigned generation_ = 0;
};

// Where `text` is cut into pieces: after white space once a piece holds 32
// bytes, else at a grapheme boundary near 128 bytes, and at each of `cuts`.
std::vector<std::size_t> piece_ends(std::string_view text, const std::vector<std::size_t>& cuts);

}  // namespace field
