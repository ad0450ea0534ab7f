/*
 * Finds the file in which ibus names its bus, reads the last address from it and tries that
 * address with connectable before the plug-in can. When the address is refused, IBUS_ADDRESS_FILE
 * is set to /dev/null, so the plug-in does not use the refused address.
 */
#include "platform/input_method_bus.h"

#include <QDBusConnection>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/proc.h"
#include "platform/session_bus.h"

namespace desktop {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "HOST-NUMBER" of the display the plug-in's file is named after.
std::string display_key() {
  if (std::getenv("WAYLAND_DISPLAY")) return "unix-" + env("WAYLAND_DISPLAY");
  std::string display = env("DISPLAY"), host = "unix";
  auto colon = display.find(':');
  if (colon != std::string::npos && colon > 0) host = display.substr(0, colon);
  size_t from = colon == std::string::npos ? 0 : colon + 1;
  auto dot = display.find('.', from);
  // DISPLAY ":1" gives "unix-1", "host:0.0" gives "host-0", and an unset DISPLAY gives "unix-".
  return host + "-" + display.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  // When all is blank, find_first_not_of gives npos and min clamps it to the size;
  // find_last_not_of's npos plus 1 then wraps to 0, so the result is empty.
  s.remove_prefix(std::min(s.find_first_not_of(kSpace), s.size()));
  return s.substr(0, s.find_last_not_of(kSpace) + 1);
}

}  // namespace

std::string input_method_address_file() {
  if (std::getenv("IBUS_ADDRESS_FILE")) return env("IBUS_ADDRESS_FILE");
  return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation).toStdString() + "/ibus/bus/" +
         QDBusConnection::localMachineId().toStdString() + "-" + display_key();
}

std::optional<std::string> input_method_address(std::string_view file_text) {
  constexpr std::string_view kKey = "IBUS_ADDRESS=";
  std::optional<std::string> address;
  while (!file_text.empty()) {
    auto end = file_text.find('\n');
    std::string_view line = trimmed(file_text.substr(0, end));
    file_text = end == std::string_view::npos ? std::string_view() : file_text.substr(end + 1);
    if (line.starts_with(kKey)) address = std::string(line.substr(kKey.size()));
  }
  // An empty value, even after a non-empty one, gives none.
  if (address && address->empty()) return std::nullopt;
  return address;
}

void check_input_method_bus() {
  auto text = platform::read_text(input_method_address_file());
  auto address = text ? input_method_address(*text) : std::nullopt;
  if (!address) return;
  if (auto usable = connectable(*address); !usable) {
    // One line goes to standard error, then IBUS_ADDRESS_FILE is overwritten even where the user
    // had set it.
    std::fprintf(stderr, "Purlow: input method: the bus address of ibus refused (%s); going on without it\n",
                 usable.error().message.c_str());
    ::setenv("IBUS_ADDRESS_FILE", "/dev/null", 1);
  }
}

}  // namespace desktop
