// Desktop integration below the model: the notifier every module posts
// through (the shell installs the desktop's own at start-up) and whether this
// is the installed app.
#pragma once

#include <atomic>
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
  // The question about `app` is no longer open (answered, ended): its
  // notices go, and their buttons no longer act.
  virtual void withdraw(const std::string& app) { (void)app; }
  // The app quits: every question's notice goes before it does.
  virtual void withdraw_all() {}
  // Whether notices reach the desktop (a notification server answers).
  virtual bool reaches_desktop() const { return true; }
};

// One line on standard error: "Purlow: {body} ({missing})", where `missing`
// says why no notification could be shown.
class StderrNotifier final : public Notifier {
 public:
  explicit StderrNotifier(std::string missing = "notifications need the app bundle") : missing_(std::move(missing)) {}
  void show(const Notice& n) override;
  bool reaches_desktop() const override { return false; }

 private:
  std::string missing_;
};

// Test double: keeps every notice.
class RecordingNotifier final : public Notifier {
 public:
  void show(const Notice& n) override;
  void withdraw(const std::string& app) override;
  void withdraw_all() override { withdraw(""); }
  std::vector<Notice> notices() const;
  std::vector<std::string> bodies() const;
  // The apps whose questions were withdrawn, in order; "" for all at once.
  std::vector<std::string> withdrawn() const;
  void clear();
  bool reaches_desktop() const override { return reaching.load(); }
  std::atomic<bool> reaching{true};

 private:
  mutable std::mutex m_;
  std::vector<Notice> notices_;
  std::vector<std::string> withdrawn_;
};

// The process's notifier; tests install another for the guard's lifetime.
platform::Seam<Notifier>& notifier_seam();
using ScopedNotifier = platform::Scoped<Notifier, notifier_seam>;

// Where a saved file is shown: the desktop's file manager. The system's
// default shows nothing, so callers fall back; the shell installs the one
// that asks the file manager over D-Bus.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // Shows the file selected in its folder; false when nothing could.
  virtual bool show_item(const std::string& path) = 0;
};

class NoFileManager final : public FileManager {
 public:
  bool show_item(const std::string&) override { return false; }
};

// Test double: keeps the paths it is asked to show and answers as told.
class RecordingFileManager final : public FileManager {
 public:
  explicit RecordingFileManager(bool answers = true) : answers_(answers) {}
  bool show_item(const std::string& path) override;
  std::vector<std::string> shown() const;

 private:
  mutable std::mutex m_;
  std::vector<std::string> shown_;
  bool answers_;
};

platform::Seam<FileManager>& file_manager_seam();
using ScopedFileManager = platform::Scoped<FileManager, file_manager_seam>;

// Linux asks no permission for notifications: this only tells whether they
// can be shown on this desktop at all.
bool ensure_notifications();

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
// Withdraws the notices of the question about `app`. Never fails.
void withdraw(const std::string& app);

}  // namespace desktop
