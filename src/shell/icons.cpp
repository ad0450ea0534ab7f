#include "shell/icons.h"

#include <QGuiApplication>
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <memory>

#include "framework/image.h"
#include "kit/theme.h"
#include "kit/ui.h"
#include "platform/desktop_theme.h"
#include "platform/proc.h"

namespace icons {

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string exec, icon, wm_class;
  bool hidden = false;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The keys of the "[Desktop Entry]" group that name the app and its icon.
Entry read_entry(const fs::path& path) {
  Entry e;
  std::istringstream in(platform::read_text(path).value_or(""));
  std::string line;
  bool main_group = false;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Exec") e.exec = value;
    else if (key == "Icon") e.icon = value;
    else if (key == "StartupWMClass") e.wm_class = value;
    else if (key == "Hidden" || key == "NoDisplay") e.hidden = e.hidden || value == "true";
  }
  return e;
}

// The base name of the program an Exec line starts ("/usr/bin/foo %U" → "foo").
std::string program_of(const std::string& exec) {
  std::string first = exec.substr(0, exec.find(' '));
  if (first.size() >= 2 && first.front() == '"') first = first.substr(1, first.find('"', 1) - 1);
  return fs::path(first).filename().string();
}

// Looks up the last name of `rest` in 30 ms, then goes on with the others.
void preload_next(fw::App& app, std::shared_ptr<std::vector<std::string>> rest) {
  if (rest->empty()) return;
  app.after(std::chrono::milliseconds(30), [rest](fw::App& a) {
    ui::icon_cache().get(rest->back());
    rest->pop_back();
    preload_next(a, rest);
  });
}

}  // namespace

Index Index::build(const std::vector<std::string>& dirs) {
  Index index;
  for (const auto& dir : dirs) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      // The file id: the path under the folder, "/" as "-", without ".desktop".
      std::string id = fs::relative(path, dir, ec).replace_extension().string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (index.by_id_.count(lower(id))) continue;
      Entry e = read_entry(path);
      if (e.icon.empty()) continue;
      index.by_id_[lower(id)] = e.icon;
      if (e.hidden) continue;
      if (auto program = program_of(e.exec); !program.empty()) index.by_exec_.emplace(lower(program), e.icon);
      if (!e.wm_class.empty()) index.by_class_.emplace(lower(e.wm_class), e.icon);
    }
  }
  return index;
}

std::optional<std::string> Index::icon_of(const std::string& app) const {
  std::string key = lower(app);
  for (auto* map : {&by_id_, &by_exec_, &by_class_})
    if (auto it = map->find(key); it != map->end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> entry_dirs() {
  // The user's own folder first, even before it exists (Qt lists only the
  // folders that do), so that a new user's is seen as it comes.
  std::vector<std::string> out{QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation).toStdString()};
  for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
    if (d.toStdString() != out.front()) out.push_back(d.toStdString());
  return out;
}

std::optional<fw::Image> render(const std::string& icon) {
  QString name = QString::fromStdString(icon);
  QIcon qicon = fs::path(icon).is_absolute() ? QIcon(name) : QIcon::fromTheme(name);
  if (qicon.isNull()) return std::nullopt;
  QImage image = qicon.pixmap(64, 64).toImage();
  if (image.isNull()) return std::nullopt;
  if (image.size() != QSize(64, 64)) image = image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return fw::Image{std::make_shared<const std::string>(png.constData(), static_cast<size_t>(png.size()))};
}

void install() {
  // Qt learns the desktop's icon theme from a theme plug-in, and the app loads none.
  if (auto theme = desktop::icon_theme()) QIcon::setThemeName(QString::fromStdString(*theme));
  auto index = std::make_shared<std::optional<Index>>();
  ui::icon_cache().set_loader([index](const std::string& app) -> std::optional<fw::Image> {
    if (!*index) *index = Index::build(entry_dirs());
    auto icon = (*index)->icon_of(app);
    return icon ? render(*icon) : std::nullopt;
  });
}

namespace {

// What is watched for an applications folder: the folder once it exists,
// until then the nearest folder above it, to see it come.
std::string watched_for(const std::string& dir) {
  std::error_code ec;
  fs::path p(dir);
  while (!fs::is_directory(p, ec) && p.has_parent_path() && p != p.parent_path()) p = p.parent_path();
  return p.string();
}

// Moves the watch to what the applications folders need now. Returns
// whether an applications folder is newly among the watched.
bool follow(QFileSystemWatcher& watch) {
  std::vector<std::string> dirs = entry_dirs();
  QStringList wanted;
  for (const auto& dir : dirs) wanted << QString::fromStdString(watched_for(dir));
  QStringList had = watch.directories(), stale, fresh;
  for (const QString& d : had)
    if (!wanted.contains(d)) stale << d;
  for (const QString& d : wanted)
    if (!had.contains(d) && !fresh.contains(d)) fresh << d;
  if (!stale.isEmpty()) watch.removePaths(stale);
  if (!fresh.isEmpty()) watch.addPaths(fresh);
  return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) { return fresh.contains(QString::fromStdString(d)); });
}

}  // namespace

std::unique_ptr<QFileSystemWatcher> watch_entries(fw::App& app) {
  auto watch = std::make_unique<QFileSystemWatcher>();
  follow(*watch);
  QFileSystemWatcher* w = watch.get();
  QObject::connect(w, &QFileSystemWatcher::directoryChanged, [w, weak = app.weak()](const QString& path) {
    // A change above a folder yet to come matters only once the folder is there.
    std::vector<std::string> dirs = entry_dirs();
    bool entries = std::find(dirs.begin(), dirs.end(), path.toStdString()) != dirs.end();
    if (!follow(*w) && !entries) return;
    install();
    weak.with([](fw::App& a) { a.refresh_windows(); });
  });
  return watch;
}

void identify_windows() {
  QGuiApplication::setDesktopFileName("purlow");
  // Read at the largest size wanted: the picture at its full size would be
  // converted on a pool of threads that outlive it.
  QImage logo = fw::decode_image(theme::logo_png(), QSize(128, 128));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64})
    icon.addPixmap(QPixmap::fromImage(logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  icon.addPixmap(QPixmap::fromImage(logo));
  QGuiApplication::setWindowIcon(icon);
}

void preload(fw::App& app, std::vector<std::string> names) {
  std::reverse(names.begin(), names.end());
  preload_next(app, std::make_shared<std::vector<std::string>>(std::move(names)));
}

}  // namespace icons
