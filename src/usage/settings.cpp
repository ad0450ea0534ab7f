#include "usage/settings.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/desktop.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/user_dirs.h"

Prefs Prefs::load() {
  Prefs p = store::read<Prefs>(store::file("prefs.json")).value_or(Prefs{});
  net::BITS.store(p.bits, std::memory_order_relaxed);
  return p;
}

void write_json(json::Writer& w, const Prefs& p) {
  w.begin_object();
  w.field("bits", p.bits);
  w.field("alerts", p.alerts);
  w.field("host", p.host);
  w.field("menu_bar", p.menu_bar);
  w.field("adapter", p.adapter);
  w.field("test_every", p.test_every);
  w.field("alert_speed", p.alert_speed);
  w.field("alert_mins", p.alert_mins);
  w.field("new_apps", p.new_apps);
  w.field("router", p.router);
  w.field("room", p.room);
  w.end_object();
}

bool read_json(json::Reader& r, Prefs& p) {
  p = Prefs{};
  return r.object([&](std::string_view k) {
    if (k == "bits") return r.read(p.bits);
    if (k == "alerts") return r.read(p.alerts);
    if (k == "host") return r.read(p.host);
    if (k == "menu_bar") return r.read(p.menu_bar);
    if (k == "adapter") return r.read(p.adapter);
    if (k == "test_every") return r.read(p.test_every);
    if (k == "alert_speed") return r.read(p.alert_speed);
    if (k == "alert_mins") return r.read(p.alert_mins);
    if (k == "new_apps") return r.read(p.new_apps);
    if (k == "router") return r.read(p.router);
    if (k == "room") return r.read(p.room);
    return r.skip();
  });
}

namespace settings {

namespace {

// The download folder, made when missing; where none can be made, the home
// folder (the working folder without HOME). Second: whether it fell back.
std::pair<std::string, bool> export_folder() {
  const char* env = std::getenv("HOME");
  std::string home = env ? env : "";
  std::string folder = desktop::download_dir(home);
  if (!platform::make_folders(folder)) return {folder, false};
  return {home.empty() ? "." : home, true};
}

}  // namespace

void export_csv(fw::App& app, std::string_view prefix, std::string_view bytes) {
  auto [folder, fell_back] = export_folder();
  std::string path = fmt::format("{}/Purlow {} {}.csv", folder, prefix, store::date(0));
  if (int e = store::write_file(path, bytes)) {
    desktop::post(fmt::format("Couldn't export usage to {}. {}", folder, std::strerror(e)));
    return;
  }
  if (fell_back) desktop::post(fmt::format("Exported usage to {}", path));
  // Asking the file manager may start one, so neither it nor the fallback
  // opener is waited for on the main thread; what happens to them is ignored.
  app.bg().run([folder, path] {
    if (!desktop::file_manager_seam().get().show_item(path))
      (void)platform::runner().run({"/usr/bin/xdg-open", folder});
  });
}

}  // namespace settings
