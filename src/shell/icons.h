// App icons from the desktop: the app's desktop entry (found by its file id,
// the program its Exec line runs, or its StartupWMClass), its Icon through
// the icon theme or as a file, drawn at 64 × 64 and kept as PNG bytes.
#pragma once

#include <QFileSystemWatcher>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"

namespace icons {

// The Icon keys of the desktop entries in `dirs` (searched in order; the
// first entry of a file id wins), by the names an app may go by.
class Index {
 public:
  static Index build(const std::vector<std::string>& dirs);
  // The Icon key for an app name; none when no entry names it.
  std::optional<std::string> icon_of(const std::string& app) const;

 private:
  std::map<std::string, std::string> by_id_, by_exec_, by_class_;
};

// The user's entries first, then the system's.
std::vector<std::string> entry_dirs();
// A 64 × 64 PNG of an Icon key (a theme name or an absolute path).
std::optional<fw::Image> render(const std::string& icon);
// Sets the kit's icon cache to look apps up through the desktop's entries
// (indexed once, on the first lookup), and theme names up in the desktop's
// icon theme.
void install();
// Watches the applications folders: when an entry comes or goes (a program
// installed while the app runs), the index and the cached icons start over
// and the windows redraw. The watch lasts as long as the object.
std::unique_ptr<QFileSystemWatcher> watch_entries(fw::App& app);
// Every window of the app carries Purlow's icon (the logo at the sizes
// taskbars and switchers pick from) and names its desktop entry, "purlow".
void identify_windows();
// Looks the names up one by one, 30 ms apart, on the main thread.
void preload(fw::App& app, std::vector<std::string> names);

}  // namespace icons
