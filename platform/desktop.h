// Desktop integration below the model: the notifier every module posts
// through (the shell installs the desktop's own at start-up) and whether this
// is the installed app.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/seam.h"

namespace desktop {

// One notification request as the notifier receives it.
struct Notice {
  std::string id;        // "purlow-N", then U+001F and the app name when one is attached
  std::string title;     // the product name
  std::string body;
  std::optional<std::string> category;  // "app" or "ask"
  std::optional<std::string> app;
};

// Where notices go. The desktop notifier (freedesktop, over D-Bus) comes with
// the shell; without it the text goes to standard error.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const Notice& n) = 0;
};

// What an app that is not installed does: one line on standard error.
class StderrNotifier final : public Notifier {
 public:
  void show(const Notice& n) override;
};

// Test double: keeps every notice.
class RecordingNotifier final : public Notifier {
 public:
  void show(const Notice& n) override;
  std::vector<Notice> notices() const;
  std::vector<std::string> bodies() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::vector<Notice> notices_;
};

// The process's notifier; tests install another for the guard's lifetime.
platform::Seam<Notifier>& notifier_seam();
using ScopedNotifier = platform::Scoped<Notifier, notifier_seam>;

// Whether this is the installed app: the install folder holds its marker file
// and the running program is the one installed there.
bool bundled();

// Shows (true) or hides the Dock icon. This desktop has no Dock: the calls
// are only recorded, for tests. Main thread only.
void dock(bool on);
// Every `dock` call of the process so far, oldest first.
const std::vector<bool>& dock_calls();

// Posts a notification titled with the product name. `category_app` is the
// category ("app" or "ask") with the app the answer is about. Never fails.
void post(std::string_view body, std::optional<std::pair<std::string, std::string>> category_app = std::nullopt);

}  // namespace desktop
