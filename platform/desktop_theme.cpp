/*
 * Reads KDE's colour scheme and icon theme from the text of the user's kdeglobals file, with no
 * theme plug-in involved. entry scans the text line by line, tracking the current group, and gives
 * the last value of a key. colour turns that value into a 0xRRGGBB word, and kde_colours_in
 * gathers the five colours. kde_colours and icon_theme read the file only when XDG_CURRENT_DESKTOP
 * lists KDE.
 */
#include "platform/desktop_theme.h"

#include <charconv>
#include <cstdlib>

#include "platform/proc.h"
#include "platform/user_dirs.h"

namespace desktop {

namespace {

std::string_view stripped(std::string_view s) {
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  // A line of only spaces, tabs and carriage returns gives an empty view; "  a b" followed by a
  // carriage return gives "a b".
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The last value of `key` in `group` of a KDE configuration text; a group's
// name may be followed by flags ("[Colors:Window][$i]").
std::optional<std::string_view> entry(std::string_view text, std::string_view group, std::string_view key) {
  std::optional<std::string_view> found;
  std::string_view in;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = stripped(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    size_t eq = line.find('=');
    // For "[Colors:Window][$i]" the group runs up to the first ']', so the flags drop off. A later
    // line with the same key replaces an earlier value, and the views found point into `text`.
    if (line.starts_with('[')) in = line.substr(1, line.find(']') - 1);
    else if (in == group && eq != std::string_view::npos && stripped(line.substr(0, eq)) == key)
      found = stripped(line.substr(eq + 1));
  }
  return found;
}

// The whole of `s` as a number in `base`.
std::optional<uint32_t> number(std::string_view s, int base) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // from_chars takes no leading sign, space or 0x prefix, and a value past 32 bits is an error, so
  // each of these gives none.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> colour(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  if (value->size() == 7 && value->front() == '#') return number(value->substr(1), 16);
  uint32_t rgb = 0;
  int parts = 0;
  for (bool more = true; more; ++parts) {
    size_t comma = value->find(',');
    auto v = number(stripped(value->substr(0, comma)), 10);
    if (!v || *v > 255) return std::nullopt;
    // "239,240,241" gives 0xEFF0F1. A fourth field must still be 0 to 255 but is not kept, and two
    // fields or five make the whole value none.
    if (parts < 3) rgb = rgb << 8 | *v;
    more = comma != std::string_view::npos;
    if (more) value->remove_prefix(comma + 1);
  }
  if (parts != 3 && parts != 4) return std::nullopt;
  return rgb;
}

std::optional<std::string> kdeglobals() {
  auto config = config_home();
  if (!config) return std::nullopt;
  return platform::read_text(*config + "/kdeglobals");
}

}  // namespace

std::optional<KdeColours> kde_colours_in(std::string_view text) {
  auto window = colour(entry(text, "Colors:Window", "BackgroundNormal"));
  if (!window) return std::nullopt;
  return KdeColours{*window, colour(entry(text, "Colors:Window", "ForegroundNormal")),
                    colour(entry(text, "Colors:Window", "ForegroundInactive")),
                    colour(entry(text, "Colors:Selection", "BackgroundNormal")),
                    colour(entry(text, "Colors:Selection", "ForegroundNormal"))};
}

bool on_kde() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view names = desktops ? desktops : "";
  while (!names.empty()) {
    size_t colon = names.find(':');
    if (names.substr(0, colon) == "KDE") return true;
    names = colon == std::string_view::npos ? std::string_view{} : names.substr(colon + 1);
  }
  return false;
}

std::optional<KdeColours> kde_colours() {
  if (!on_kde()) return std::nullopt;
  auto text = kdeglobals();
  if (!text) return std::nullopt;
  return kde_colours_in(*text);
}

std::optional<std::string> icon_theme() {
  if (on_kde()) {
    auto text = kdeglobals();
    // The view points into `text`, which lives until the string below is made from it.
    auto named = text ? entry(*text, "Icons", "Theme") : std::nullopt;
    return std::string(named && !named->empty() ? *named : "breeze");
  }
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops || !*desktops) return std::nullopt;
  return "Adwaita";
}

}  // namespace desktop
