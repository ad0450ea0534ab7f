/*
 * Builds the two palettes from tables of RGB words and picks one by the window's appearance,
 * derives colours by contrast ratio and alpha blending, and registers the embedded fonts.
 * `luminance` underlies both `contrast` and `legible`, which steps a colour's lightness until
 * `contrast` is met. `load_fonts` registers the monospaced files first and then the UI files,
 * failing with a message at the first batch that does not register as required.
 */
#include "kit/theme.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "framework/text.h"

// The embedded font files (see src/kit/CMakeLists.txt); the build defines
// the path each was taken from (name_SOURCE) and its SHA-256 (name_SHA256).
#define PURLOW_EMBEDDED(name) extern "C" const unsigned char name[], name##_end[];
// Each use declares the start and one-past-the-end symbols of one embedded file, so its size is
// the difference of the two addresses.
PURLOW_EMBEDDED(purlow_font_mono_400)
PURLOW_EMBEDDED(purlow_font_mono_500)
PURLOW_EMBEDDED(purlow_font_mono_600)
PURLOW_EMBEDDED(purlow_font_mono_700)
PURLOW_EMBEDDED(purlow_font_ui_400)
PURLOW_EMBEDDED(purlow_font_ui_500)
PURLOW_EMBEDDED(purlow_font_ui_600)
PURLOW_EMBEDDED(purlow_font_ui_700)
#undef PURLOW_EMBEDDED

namespace theme {

// Words in the field order of `Theme`, from `bg` through `ink`; `from` reads them by index.
const std::array<uint32_t, 13> DARK = {0x0F1115, 0x17191F, 0x14161B, 0x1A1D24, 0x20232B, 0x22262E, 0x30353F,
                                       0xE8EAEF, 0x9299A6, 0x5C6370, 0x5B9DFF, 0x3DDC97, 0xE8EAEF};
const std::array<uint32_t, 13> LIGHT = {0xFCFCFD, 0xF1F2F5, 0xFFFFFF, 0xF3F4F7, 0xECEEF2, 0xE6E8ED, 0xD4D8DF,
                                        0x14161B, 0x5B6270, 0x99A0AC, 0x2F6BFF, 0x0E9F6A, 0x14161B};

// Aggregate initialisation fills the fields in declaration order, so index i of the table lands in
// the i-th field.
Theme Theme::from(const std::array<uint32_t, 13>& w) {
  auto c = [&](size_t i) { return Hsla::rgb(w[i]); };
  return {c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8), c(9), c(10), c(11), c(12)};
}

// Only `Dark` and `VibrantDark` select `DARK`; any other appearance falls back to `LIGHT`.
Theme Theme::of(const fw::Window& window) {
  auto a = window.appearance();
  bool dark = a == fw::Appearance::Dark || a == fw::Appearance::VibrantDark;
  return from(dark ? DARK : LIGHT);
}

namespace {

// A colour's channel, 0..1, from its 0xAARRGGBB word.
float channel(uint32_t argb, int shift) { return static_cast<float>((argb >> shift) & 0xFF) / 255; }

// Relative luminance: each 8-bit channel is linearised by the sRGB curve, then weighted; white
// gives 1 and black 0.
float luminance(Hsla c) {
  uint32_t w = c.argb();
  auto linear = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
  return 0.2126f * linear(channel(w, 16)) + 0.7152f * linear(channel(w, 8)) + 0.0722f * linear(channel(w, 0));
}

}  // namespace

// Symmetric in its arguments; white against black gives (1 + 0.05) / (0 + 0.05) = 21.
float contrast(Hsla a, Hsla b) {
  float x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05f) / (std::min(x, y) + 0.05f);
}

// Alpha is stripped from the top colour before reading its channels so it is weighted only once;
// white at alpha 0.5 over black gives 127.5 per channel, rounded to 128.
Hsla over(Hsla colour, Hsla below) {
  uint32_t top = colour.opacity(1).argb(), under = below.argb();
  auto mix = [&](int shift) {
    float v = channel(top, shift) * colour.a + channel(under, shift) * (1 - colour.a);
    return static_cast<uint32_t>(std::lround(v * 255)) << shift;
  };
  return Hsla::rgb(mix(16) | mix(8) | mix(0));
}

// Backgrounds above 0.18 luminance darken the colour, others lighten it, by 0.01 lightness per
// step. The loop also stops at lightness 0 or 1, so the result can fall short of `ratio`; the
// input's alpha is always dropped.
Hsla legible(Hsla colour, Hsla background, float ratio) {
  float step = luminance(background) > 0.18f ? -0.01f : 0.01f;
  Hsla out = colour.opacity(1);
  while (contrast(out, background) < ratio && out.l > 0 && out.l < 1) out.l = std::clamp(out.l + step, 0.f, 1.f);
  return out;
}

Hsla under_white(Hsla colour) { return legible(colour, fw::white()); }

namespace {

// The system's copy of the file serves when it holds the same bytes (the
// fonts' packages are installed where the app was built).
fw::FontFile file(const unsigned char* begin, const unsigned char* end, const char* source, const char* sha256) {
  // The byte span borrows the embedded data; its length is the end pointer minus the start.
  return {{begin, static_cast<size_t>(end - begin)}, source, sha256};
}
// Pastes the `_end`, `_SOURCE` and `_SHA256` names from one font name, so each of those must be
// defined for every font passed.
#define PURLOW_FONT(name) file(name, name##_end, name##_SOURCE, name##_SHA256)

}  // namespace

fw::Result<void> load_fonts(fw::App&) {
  // Paper Mono in weights 400, 500, 600 and 700, in one call, borrowed.
  const fw::FontFile mono[] = {PURLOW_FONT(purlow_font_mono_400), PURLOW_FONT(purlow_font_mono_500),
                               PURLOW_FONT(purlow_font_mono_600), PURLOW_FONT(purlow_font_mono_700)};
  // All four weights go in one call so they can resolve to one family, which the next check
  // requires.
  auto families = fw::register_fonts(mono);
  if (!families) return fw::err("bundled Paper Mono fonts: " + families.error().message);
  if (families->size() != 1) return fw::err("bundled Paper Mono fonts: they declare more than one family");
  fw::alias_font(PAPER_MONO, families->front());

  const fw::FontFile ui[] = {PURLOW_FONT(purlow_font_ui_400), PURLOW_FONT(purlow_font_ui_500),
                             PURLOW_FONT(purlow_font_ui_600), PURLOW_FONT(purlow_font_ui_700)};
  auto system = fw::register_fonts(ui);
  // An empty but successful result has no error to report, so the message then says "no family"
  // instead.
  if (!system || system->empty()) return fw::err("bundled system UI fonts: " + (system ? std::string("no family") : system.error().message));
  fw::alias_font(fw::SYSTEM_FONT, system->front());
  return {};
}
#undef PURLOW_FONT

}  // namespace theme
