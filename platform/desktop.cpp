/*
 * Routes the module-level calls through process-wide seams. post builds a Notice and hands it to
 * whatever notifier the seam holds, which is a standard-error notifier until another is installed;
 * withdraw and ensure_notifications ask the same notifier. The file-manager seam likewise starts
 * with one that shows nothing. The recording doubles keep what they are given under their own
 * mutex, so a test can read it from another thread. dock only appends to a list.
 */
#include "platform/desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "build_settings.h"

namespace desktop {

bool bundled() {
  // Worked out once, on the first call, and kept for the life of the process; the marker file must
  // exist and the running program's path must equal the installed one.
  static const bool installed = [] {
    std::string dir = build::INSTALL_DIR;
    struct stat st{};
    if (::stat((dir + "/share/purlow/purlow.bundle").c_str(), &st) != 0) return false;
    char exe[4096];
    // readlink does not end the text with a NUL, so the string is built from the n bytes it
    // reports.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    return std::string(exe, static_cast<size_t>(n)) == dir + "/bin/purlow";
  }();
  return installed;
}

void StderrNotifier::show(const Notice& n) {
  std::fprintf(stderr, "Purlow: %s (%s)\n", n.body.c_str(), missing_.c_str());
}

void RecordingNotifier::show(const Notice& n) {
  std::lock_guard lock(m_);
  notices_.push_back(n);
}

void RecordingNotifier::withdraw(const std::string& app) {
  std::lock_guard lock(m_);
  withdrawn_.push_back(app);
}

std::vector<std::string> RecordingNotifier::withdrawn() const {
  std::lock_guard lock(m_);
  return withdrawn_;
}

std::vector<Notice> RecordingNotifier::notices() const {
  std::lock_guard lock(m_);
  return notices_;
}

std::vector<std::string> RecordingNotifier::bodies() const {
  std::vector<std::string> out;
  // Goes through notices(), which takes the lock and copies, so this method never takes the lock a
  // second time.
  for (const auto& n : notices()) out.push_back(n.body);
  return out;
}

void RecordingNotifier::clear() {
  std::lock_guard lock(m_);
  notices_.clear();
  withdrawn_.clear();
}

namespace {
std::atomic<uint64_t> counter{0};
}  // namespace

platform::Seam<Notifier>& notifier_seam() {
  static StderrNotifier system;
  static platform::Seam<Notifier> seam(&system);
  return seam;
}

bool RecordingFileManager::show_item(const std::string& path) {
  std::lock_guard lock(m_);
  shown_.push_back(path);
  return answers_;
}

std::vector<std::string> RecordingFileManager::shown() const {
  std::lock_guard lock(m_);
  return shown_;
}

platform::Seam<FileManager>& file_manager_seam() {
  static NoFileManager system;
  static platform::Seam<FileManager> seam(&system);
  return seam;
}

bool ensure_notifications() { return notifier_seam().get().reaches_desktop(); }

void post(std::string_view body, std::optional<std::pair<std::string, std::string>> category_app) {
  Notice n;
  // fetch_add gives each call a different number within the process, starting at 0, so ids do not
  // repeat.
  n.id = "purlow-" + std::to_string(counter.fetch_add(1));
  n.title = build::PRODUCT;
  n.body = std::string(body);
  if (category_app) {
    n.id += '\x1f';
    n.id += category_app->second;
    n.category = category_app->first;
    n.app = category_app->second;
  }
  notifier_seam().get().show(n);
}

void withdraw(const std::string& app) { notifier_seam().get().withdraw(app); }

namespace {
std::vector<bool>& dock_record() {
  static std::vector<bool> calls;
  return calls;
}
}  // namespace

void dock(bool on) { dock_record().push_back(on); }
const std::vector<bool>& dock_calls() { return dock_record(); }

}  // namespace desktop
