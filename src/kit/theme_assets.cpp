// The asset source: the logo, the icons, and generated dither tiles.
#include <charconv>
#include <cmath>

#include "kit/theme.h"

// Bounds of the embedded logo; `logo_png` measures it by the distance between them.
extern "C" const unsigned char purlow_logo[], purlow_logo_end[];

namespace theme {

namespace {

constexpr std::string_view SVG_NS = "http://www.w3.org/2000/svg";

// The shortest decimal text of a 32-bit float, without a trailing ".0".
std::string num(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Accepts an optional '+' and one to three decimal digits up to 255: "+8" gives 8, while "256" and
// "1234" give none.
std::optional<uint8_t> parse_level(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

// The leading '+' is removed by hand because `from_chars` rejects it; the whole text must parse to
// a finite float, so "2px" and "inf" give none.
std::optional<float> parse_cell(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  float v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::string_view logo_png() {
  return {reinterpret_cast<const char*>(purlow_logo), static_cast<size_t>(purlow_logo_end - purlow_logo)};
}

// "dither/8/2.svg" gives level 8 and cell 2: the eight Bayer cells below 8 each become a 2-px
// square, repeating every 8 units across a 64 × 64 fill.
std::optional<std::string> dither_svg(std::string_view path) {
  constexpr std::string_view prefix = "dither/", suffix = ".svg";
  // The length check rejects "dither/.svg", whose prefix and suffix would otherwise overlap.
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() < prefix.size() + suffix.size())
    return std::nullopt;
  std::string_view mid = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  // Only the first slash splits; any further slash ends up in the cell text, which then fails to
  // parse.
  size_t slash = mid.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto level = parse_level(mid.substr(0, slash));
  auto cell = parse_cell(mid.substr(slash + 1));
  if (!level || !cell) return std::nullopt;
  float m = *cell;
  std::string rects;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (BAYER[r][c] < *level)
        rects += "<rect x=\"" + num(static_cast<float>(c) * m) + "\" y=\"" + num(static_cast<float>(r) * m) +
                 "\" width=\"" + num(m) + "\" height=\"" + num(m) + "\"/>";
  std::string tile = num(4 * m);
  return "<svg xmlns=\"" + std::string(SVG_NS) + "\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\"><defs>" +
         "<pattern id=\"p\" width=\"" + tile + "\" height=\"" + tile + "\" patternUnits=\"userSpaceOnUse\">" + rects +
         "</pattern></defs><rect width=\"64\" height=\"64\" fill=\"url(#p)\"/></svg>";
}

std::optional<fw::Bytes> Assets::load(std::string_view path) const {
  if (path == "logo.png") return fw::Bytes::borrowed(logo_png());
  if (path.starts_with("icons/") && path.ends_with(".svg")) {
    // Drops the 6 characters of "icons/" and the 4 of ".svg" to leave the icon's name.
    std::string_view name = path.substr(6, path.size() - 10);
    for (const Icon& i : ICONS)
      if (name == i.name)
        return fw::Bytes::owned("<svg xmlns=\"" + std::string(SVG_NS) +
                                "\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\" fill=\"#000\">" + i.body +
                                "</svg>");
    // An unknown icon path returns none here and is never tried as a dither tile.
    return std::nullopt;
  }
  if (auto tile = dither_svg(path)) return fw::Bytes::owned(std::move(*tile));
  return std::nullopt;
}

// Lists only the icon paths, whatever the argument; the logo and the generated tiles are served by
// `load` but not listed.
std::vector<std::string> Assets::list(std::string_view) const {
  std::vector<std::string> out;
  for (const Icon& i : ICONS) out.push_back("icons/" + std::string(i.name) + ".svg");
  return out;
}

}  // namespace theme
