/*
 * Manages the login autostart entry. `agent` finds its path under the config folder, `agent_text`
 * builds its text with the running program quoted into Exec, `opens_at_login` reads it back and
 * checks the Hidden key of its main group, and `set_open_at_login` writes or deletes it. A write
 * goes through a temporary file that is renamed into place, and it is skipped when the text on
 * disk already matches, so a rewrite at every launch leaves an unchanged entry untouched. Failures
 * are only printed on standard error; the public functions return none of them.
 */
#include "platform/login.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "build_settings.h"
#include "framework/utf8.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "platform/proc.h"
#include "platform/user_dirs.h"

namespace desktop {

namespace fs = std::filesystem;

namespace {

// Every failure in this file goes out through here as one line on standard error with a fixed
// prefix.
void report(const std::string& error) { std::fprintf(stderr, "Purlow: login item: %s\n", error.c_str()); }

// One Exec argument: quoted, with the characters the quoting reserves escaped,
// and "%" doubled (field codes). The entry's string escapes then double every
// backslash again.
std::string exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    // The escape goes before the character and the extra percent after it, so a quote becomes \"
    // and % becomes %%.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  std::string value;
  // This is the second layer, for the entry's string escapes. For the path a"b%c the first pass
  // gives "a\"b%%c" and this one gives "a\\"b%%c", so unescaping the entry brings back the quoted
  // form.
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// A new file of `text`, 0644 whatever the umask: the user's alone to change.
bool write_new(const std::string& path, const std::string& text) {
  ::unlink(path.c_str());
  // O_EXCL makes open fail on an existing name, so the unlink just above clears a temporary left
  // by an earlier failed write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!out) {
    // fdopen failed, so the descriptor is still ours to close; once fdopen succeeds, fclose closes
    // both.
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose runs even after a short write so the stream is not left open. Its result counts because
  // buffered bytes are only flushed then.
  return std::fclose(out) == 0 && written;
}

// An equal text on disk returns success without writing. A file that cannot be read never compares
// equal, so it is written.
fw::Result<void> write_if_changed(const std::string& path, const std::string& text) {
  if (platform::read_text(path) == text) return {};
  // Parent folders are made first, because the autostart folder may not exist yet.
  std::error_code ec = platform::make_folders(fs::path(path).parent_path());
  if (ec) return fw::err(ec.message());
  std::string tmp = path + ".tmp";
  if (!write_new(tmp, text)) {
    fs::remove(tmp, ec);
    return fw::err("could not write " + tmp);
  }
  // rename replaces the target in one step, so a reader sees either the old entry or the whole new
  // one.
  fs::rename(tmp, path, ec);
  if (ec) {
    // A separate code keeps `ec` holding the rename's error for the message.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fw::err(ec.message());
  }
  return {};
}

// Spaces and tabs go from both ends, but a carriage return only from the end, so CRLF lines
// compare like LF ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the entry's own group says "Hidden=true": the freedesktop way to
// turn an autostart entry off.
bool hidden(const std::string& text) {
  // `main_group` follows the latest group header, so a Hidden key under any other group is
  // ignored. The first Hidden in the main group decides, and only the exact value "true" counts as
  // hidden.
  bool main_group = false;
  size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline ends at the text's end, and `start` then passes the size,
    // which stops the loop.
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.starts_with('[')) main_group = line == "[Desktop Entry]";
    auto eq = line.find('=');
    if (main_group && eq != std::string_view::npos && trim(line.substr(0, eq)) == "Hidden")
      return trim(line.substr(eq + 1)) == "true";
  }
  return false;
}

}  // namespace

std::optional<std::string> agent() {
  auto config = config_home();
  if (!config) return std::nullopt;
  return *config + "/autostart/" + build::APP_ID + ".desktop";
}

fw::Result<std::string> agent_text(std::string_view path) {
  // A line break in the path would end the Exec line and start a new key, so every byte below
  // space, and DEL, is refused.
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
  if (!file) return false;
  auto text = platform::read_text(*file);
  return text && !hidden(*text);
}

void set_open_at_login(bool on) {
  auto file = agent();
  if (!file) return;
  if (!on) {
    std::error_code ec;
    // remove returns false both on an error and when there was nothing to delete; `ec` tells the
    // two apart.
    if (!fs::remove(*file, ec)) report(ec ? ec.message() : "no such file: " + *file);
    return;
  }
  // The path comes from the running process itself, so the entry points wherever the program now
  // lives.
  auto program = platform::pid_path(::getpid());
  if (!program) return report("the running program's path cannot be read");
  auto text = agent_text(*program);
  if (!text) return report(text.error().message);
  if (auto ok = write_if_changed(*file, *text); !ok) report(ok.error().message);
}

// The rewrite uses the current program path, and write_if_changed makes it a no-op when the
// program has not moved. A missing or hidden entry is left as it is.
void migrate_login() {
  if (bundled() && opens_at_login()) set_open_at_login(true);
}

}  // namespace desktop
