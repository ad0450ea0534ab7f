// How the settings portal's helper (purlow-portal) tells the app the
// desktop's light or dark: a line on a pipe for the preference and one for
// each change, "dark", "light" or "none" (no preference stated).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The line for a preference: dark, light, or none.
std::string scheme_line(std::optional<bool> dark);

// The app's reading of the pipe, whose bytes come in pieces of any size.
struct SchemeLines {
  std::optional<bool> dark;  // the preference the last known line stated
  std::string partial;       // the start of a line not yet ended (at most one byte past the longest word)
  // Takes the bytes read; true when `dark` changed. A line that is none of
  // the three words changes nothing.
  bool take(std::string_view bytes);
};

}  // namespace desktop
