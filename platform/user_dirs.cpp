#include "platform/user_dirs.h"

#include <cstdlib>
#include <filesystem>

#include "platform/proc.h"

namespace desktop {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The quoted value of one `key=` line with its escapes undone; empty when the
// line sets another key or is not a shell assignment of one quoted word.
std::string quoted_value(std::string_view line, std::string_view key) {
  line = trim_blanks(line);
  if (line.substr(0, key.size()) != key) return "";
  line = line.substr(key.size());
  if (line.size() < 3 || line[0] != '=' || line[1] != '"' || line.back() != '"') return "";
  std::string_view inner = line.substr(2, line.size() - 3);
  std::string value;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\\' && i + 1 < inner.size()) c = inner[++i];
    else if (c == '"') return "";
    value += c;
  }
  return value;
}

}  // namespace

std::string user_dir_in(std::string_view text, std::string_view name, const std::string& home) {
  std::string key = "XDG_" + std::string(name) + "_DIR";
  std::string found;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string value = quoted_value(text.substr(0, end), key);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // The file's own rule: under the home folder, or absolute; nothing else.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
      found = home + value.substr(5);
    else if (!value.empty() && value.front() == '/')
      found = value;
  }
  return found;
}

std::optional<std::string> config_home() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config);
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home) + "/.config";
}

std::string download_dir(const std::string& home) {
  auto text = platform::read_text((std::filesystem::path(home) / ".config/user-dirs.dirs").string());
  std::string dir = user_dir_in(text.value_or(""), "DOWNLOAD", home);
  return dir.empty() ? (std::filesystem::path(home) / "Downloads").string() : dir;
}

}  // namespace desktop
