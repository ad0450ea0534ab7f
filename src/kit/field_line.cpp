/*
 * Cuts a line's display text into pieces, shapes each piece with a cache and places the pieces end
 * to end at running x offsets. piece_ends chooses the cuts. PieceCache::lay_out reuses or shapes
 * each piece and then drops entries that neither this layout nor the previous one used. PieceLine
 * answers offset-to-x and x-to-offset queries by binary search over the pieces' starts or x
 * values, and paints only the pieces overlapping the visible span.
 */
#include "kit/field_line.h"

#include <algorithm>
#include <cstring>

namespace field {

namespace {

// A space ends a piece once it holds SOFT bytes; by HARD bytes a cut is forced.
constexpr std::size_t SOFT = 32, HARD = 128;

bool space(char c) { return c == ' ' || c == '\t'; }
bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The last grapheme boundary at or before `at`; between two ASCII characters
// (but CR LF) there always is one, elsewhere the segmenter decides.
std::size_t hard_cut(std::string_view text, std::size_t at) {
  // piece_ends calls this only when more than HARD bytes remain, so text[at] exists.
  // prev_grapheme(at + 1) is the last boundary at or before at. When that boundary is not after
  // the piece's start (cut + HARD <= at), the piece would be empty, so the next boundary is taken
  // instead.
  if (ascii(text[at - 1]) && ascii(text[at]) && !(text[at - 1] == '\r' && text[at] == '\n')) return at;
  std::size_t cut = text::prev_grapheme(text, at + 1);
  return cut + HARD > at ? cut : text::next_grapheme(text, at);
}

}  // namespace

std::vector<std::size_t> piece_ends(std::string_view text, const std::vector<std::size_t>& cuts) {
  std::vector<std::size_t> ends;
  std::size_t start = 0, n = text.size();
  while (start < n) {
    std::size_t end = n;
    // The space search covers start+SOFT up to start+HARD-1, and the piece ends just after the
    // first space found.
    if (n - start > HARD) {
      end = 0;
      for (std::size_t i = start + SOFT; i < start + HARD && !end; ++i)
        if (space(text[i])) end = i + 1;
      if (!end) end = hard_cut(text, start + HARD);
    }
    // Underline edges inside a piece shorten it, so every piece lies wholly inside or outside the
    // underline. A cut equal to start is skipped so no piece is empty.
    for (std::size_t c : cuts)
      if (c > start && c < end) end = c;
    ends.push_back(end);
    start = end;
  }
  return ends;
}

PieceLine::PieceLine(std::string text, std::vector<Piece> pieces) : text_(std::move(text)), pieces_(std::move(pieces)) {
  if (!pieces_.empty()) width_ = pieces_.back().x + pieces_.back().shaped->width();
}

// The last piece whose start is at or before index. The first piece starts at 0, so prev is always
// valid.
const PieceLine::Piece& PieceLine::piece_at(std::size_t index) const {
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), index,
                             [](std::size_t i, const Piece& p) { return i < p.start; });
  return *std::prev(it);
}

float PieceLine::x_for_index(std::size_t index) const {
  if (pieces_.empty() || index >= text_.size()) return width_;
  const Piece& p = piece_at(index);
  return p.x + p.shaped->x_for_index(index - p.start);
}

std::size_t PieceLine::index_for_x(float x) const {
  if (pieces_.empty()) return 0;
  if (x >= width_) return text_.size();
  // The last piece starting at or before x. An x left of the line falls into the first piece.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), x, [](float v, const Piece& p) { return v < p.x; });
  const Piece& p = it == pieces_.begin() ? pieces_.front() : *std::prev(it);
  return p.start + p.shaped->index_for_x(x - p.x);
}

// from and to are line coordinates. Pieces are ordered by x, so the loop stops at the first piece
// past to.
void PieceLine::paint(fw::Window& w, fw::Point origin, float line_height, fw::Hsla colour, float from, float to) const {
  for (const Piece& p : pieces_) {
    if (p.x > to) break;
    if (p.x + p.shaped->width() >= from) w.paint_line(*p.shaped, {origin.x + p.x, origin.y}, line_height, colour);
  }
}

std::shared_ptr<const PieceLine> PieceCache::lay_out(std::string text, const fw::Font& font, float size,
                                                     std::optional<Range> underline) {
  // Each layout is one generation. Entries touched in this or the previous generation survive the
  // erase below.
  ++generation_;
  std::vector<std::size_t> cuts;
  if (underline) cuts = {underline->start, underline->end};
  // The key: what shaping depends on besides the piece's text.
  std::string key = font.family + '\0' + std::to_string(font.weight) + (font.italic ? "i" : "") + '\0' +
                    std::to_string(size) + '\0';
  // head marks the end of the font and size prefix. Each piece's key is rebuilt from there with
  // its underline flag and text.
  std::size_t head = key.size();
  std::vector<PieceLine::Piece> pieces;
  float x = 0;
  std::size_t start = 0;
  for (std::size_t end : piece_ends(text, cuts)) {
    // The cuts guarantee a piece never straddles an underline edge, so this test decides the whole
    // piece.
    bool under = underline && start >= underline->start && end <= underline->end;
    key.resize(head);
    key += under ? 'u' : '-';
    key.append(text, start, end - start);
    Entry& e = entries_[key];
    if (!e.shaped) {
      std::string_view part(text.data() + start, end - start);
      e.shaped = std::make_shared<const fw::ShapedLine>(
          fw::shape_line(part, size, {{part.size(), font, std::nullopt, under}}));
    }
    e.used = generation_;
    pieces.push_back({start, x, e.shaped});
    x += e.shaped->width();
    start = end;
  }
  // The unsigned difference still counts generations correctly after generation_ wraps.
  std::erase_if(entries_, [&](const auto& e) { return generation_ - e.second.used > 1; });
  return std::make_shared<const PieceLine>(std::move(text), std::move(pieces));
}

}  // namespace field
