// Element styles: colours, lengths, flex and box properties, text style.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// A colour as hue (fraction of a turn), saturation, lightness and alpha, 0..1.
struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  // From a 0xRRGGBB word, fully opaque.
  static Hsla rgb(uint32_t word);
  // The same colour with its alpha multiplied by `f`.
  Hsla opacity(float f) const { return {h, s, l, a * f}; }
  // 0xAARRGGBB, each channel rounded.
  uint32_t argb() const;
  bool operator==(const Hsla&) const = default;
};
inline Hsla hsla(float h, float s, float l, float a) { return {h, s, l, a}; }
inline Hsla black() { return {0, 0, 0, 1}; }
inline Hsla white() { return {0, 0, 1, 1}; }
inline Hsla transparent() { return {0, 0, 0, 0}; }

// A length in logical pixels, a percentage of the parent, rems (16 px) or auto.
struct Length {
  enum Kind : uint8_t { Auto, Px, Pct, Rem } kind = Auto;
  float value = 0;
  bool is_auto() const { return kind == Auto; }
  // Resolved against the parent's size; auto and unknown percentages give none.
  std::optional<float> resolve(std::optional<float> parent) const {
    switch (kind) {
      case Px: return value;
      case Rem: return value * 16;
      case Pct: return parent ? std::optional<float>(*parent * value / 100) : std::nullopt;
      case Auto: break;
    }
    return std::nullopt;
  }
  bool operator==(const Length&) const = default;
};
constexpr float REM = 16;
inline Length px(float v) { return {Length::Px, v}; }
inline Length pct(float v) { return {Length::Pct, v}; }
inline Length rems(float v) { return {Length::Rem, v}; }
inline Length full() { return pct(100); }
inline Length auto_len() { return {}; }

enum class Display : uint8_t { Block, Flex, Grid, None };
enum class Direction : uint8_t { Row, Column };
enum class Align : uint8_t { Auto, Start, Center, End, Stretch, Baseline };
enum class Justify : uint8_t { Start, Center, End, Between, Around, Evenly };
enum class Position : uint8_t { Relative, Absolute };
enum class Overflow : uint8_t { Visible, Hidden, Scroll };
enum class Cursor : uint8_t { Default, Pointer, IBeam, Grab, ResizeCol, ResizeRow, NotAllowed };
enum class TextAlign : uint8_t { Left, Center, Right };
enum class WhiteSpace : uint8_t { Normal, NoWrap };

struct Shadow {
  Hsla color;
  float x = 0, y = 0, blur = 0, spread = 0;
};

// Text properties; unset ones are inherited from the parent.
struct TextStyle {
  std::optional<std::string> family;
  std::optional<float> size;  // logical pixels
  std::optional<float> weight;
  std::optional<bool> italic;
  std::optional<Hsla> color;
  std::optional<float> line_height;  // a factor of the size
  std::optional<TextAlign> align;
  std::optional<WhiteSpace> white_space;
  std::optional<bool> ellipsis;  // one line cut with "…"
  std::optional<bool> underline;
};

// Text properties with every value present.
struct ResolvedText {
  std::string family;  // empty: the system UI font
  float size = 16;
  float weight = 400;
  bool italic = false;
  Hsla color = black();
  float line_height = 1.3f;
  TextAlign align = TextAlign::Left;
  WhiteSpace white_space = WhiteSpace::Normal;
  bool ellipsis = false;
  bool underline = false;
  ResolvedText inherit(const TextStyle& t) const;
  float line_px() const { return size * line_height; }
};

// Sides are ordered top, right, bottom, left; corners top-left, top-right,
// bottom-right, bottom-left.
struct Style {
  Display display = Display::Block;
  Direction direction = Direction::Row;
  bool wrap = false;
  int grid_cols = 1;
  float gap_x = 0, gap_y = 0;
  std::array<Length, 4> padding{px(0), px(0), px(0), px(0)};
  std::array<Length, 4> margin{px(0), px(0), px(0), px(0)};
  Length width, height, min_width, min_height, max_width, max_height;
  float grow = 0, shrink = 1;
  // Shrinks widest first with the other such items of its row: an item only
  // gives way below its size once the wider ones are down to it.
  bool fair_shrink = false;
  Length basis;
  Align align_items = Align::Stretch;
  Align align_self = Align::Auto;
  Align align_content = Align::Start;
  Justify justify = Justify::Start;
  Position position = Position::Relative;
  std::array<Length, 4> inset;  // auto by default
  Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;
  std::optional<Hsla> background;
  std::array<float, 4> border{0, 0, 0, 0};
  Hsla border_color = transparent();
  std::array<float, 4> radius{0, 0, 0, 0};
  std::vector<Shadow> shadows;
  float opacity = 1;
  std::optional<Cursor> cursor;
  TextStyle text;
};

}  // namespace fw
