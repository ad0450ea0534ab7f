#include "platform/login.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "build_settings.h"
#include "framework/utf8.h"
#include "platform/desktop.h"
#include "platform/proc.h"

namespace desktop {

namespace fs = std::filesystem;

namespace {

void report(const std::string& error) { std::fprintf(stderr, "Purlow: login item: %s\n", error.c_str()); }

// One Exec argument: quoted, with the characters the quoting reserves escaped,
// and "%" doubled (field codes). The entry's string escapes then double every
// backslash again.
std::string exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

fw::Result<void> write_if_changed(const std::string& path, const std::string& text) {
  if (platform::read_text(path) == text) return {};
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return fw::err(ec.message());
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      fs::remove(tmp, ec);
      return fw::err("could not write " + tmp);
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fw::err(ec.message());
  }
  return {};
}

}  // namespace

std::optional<std::string> agent() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home) + "/.config/autostart/" + build::APP_ID + ".desktop";
}

fw::Result<std::string> agent_text(std::string_view path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return fw::err("the program's path holds a line break or another control character");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(build::PRODUCT) + "\n"
         "Exec=" + exec_argument(fw::utf8_lossy(std::string(path))) + " --at-login\n"
         "Terminal=false\n";
}

bool opens_at_login() {
  auto file = agent();
  std::error_code ec;
  return file && fs::exists(*file, ec);
}

void set_open_at_login(bool on) {
  auto file = agent();
  if (!file) return;
  if (!on) {
    std::error_code ec;
    if (!fs::remove(*file, ec)) report(ec ? ec.message() : "no such file: " + *file);
    return;
  }
  auto program = platform::pid_path(::getpid());
  if (!program) return report("the running program's path cannot be read");
  auto text = agent_text(*program);
  if (!text) return report(text.error().message);
  if (auto ok = write_if_changed(*file, *text); !ok) report(ok.error().message);
}

void migrate_login() {
  if (bundled() && opens_at_login()) set_open_at_login(true);
}

}  // namespace desktop
