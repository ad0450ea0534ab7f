// Where the app looks for the input method's bus address, and how it reads
// it: the file and the line Qt's ibus plug-in would take, or the check would
// pass over the address the plug-in then connects to.
#include "platform/input_method_bus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// A null value unsets the variable, so a row can leave it out altogether rather than set it empty.
void set(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

// Each row sets the four variables and gives the expected path, with ID standing for the machine
// id. From DISPLAY, ":0.1" loses its screen to give 0, and "box:12.0" gives host "box" and number
// 12. WAYLAND_DISPLAY, when set, is used in its place. XDG_CONFIG_HOME replaces ~/.config, and
// IBUS_ADDRESS_FILE is returned as given.
TEST(InputMethodBus, TheFileIsTheOneIbusWritesForTheDisplay) {
  struct Row {
    const char *file, *wayland, *display, *config, *name;
  };
  // The id comes from Qt's D-Bus, the same source the expected names are built from.
  const std::string id = QDBusConnection::localMachineId().toStdString();
  ::setenv("HOME", "/home/u", 1);
  for (const auto& row : std::initializer_list<Row>{
           {nullptr, nullptr, ":1", nullptr, "/home/u/.config/ibus/bus/ID-unix-1"},
           {nullptr, nullptr, ":0.1", nullptr, "/home/u/.config/ibus/bus/ID-unix-0"},
           {nullptr, nullptr, "box:12.0", nullptr, "/home/u/.config/ibus/bus/ID-box-12"},
           {nullptr, "wayland-0", ":1", nullptr, "/home/u/.config/ibus/bus/ID-unix-wayland-0"},
           {nullptr, nullptr, ":1", "/cfg", "/cfg/ibus/bus/ID-unix-1"},
           {"/tmp/ibus-address", "wayland-0", ":1", nullptr, "/tmp/ibus-address"},
       }) {
    set("IBUS_ADDRESS_FILE", row.file);
    set("WAYLAND_DISPLAY", row.wayland);
    set("DISPLAY", row.display);
    set("XDG_CONFIG_HOME", row.config);
    std::string want = row.name;
    // The placeholder is only filled in when the path is built; a path from IBUS_ADDRESS_FILE is
    // compared unchanged.
    if (auto at = want.find("ID"); at != std::string::npos && !row.file) want.replace(at, 2, id);
    EXPECT_EQ(desktop::input_method_address_file(), want) << row.display << " " << (row.wayland ? row.wayland : "");
  }
  for (const char* name : {"IBUS_ADDRESS_FILE", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"}) ::unsetenv(name);
}

// Leading blanks and a trailing CR are trimmed, and a later IBUS_ADDRESS line overrides an earlier
// one. A commented-out line, an empty value, or no such line gives none.
TEST(InputMethodBus, TheAddressIsTheLastAddressLine) {
  struct Row {
    const char* text;
    std::optional<std::string> address;
  };
  for (const auto& [text, address] : std::initializer_list<Row>{
           {"# ibus\nIBUS_ADDRESS=unix:path=/a,guid=1\nIBUS_DAEMON_PID=7\n", "unix:path=/a,guid=1"},
           {"  IBUS_ADDRESS=unixexec:path=/p \r\n", "unixexec:path=/p"},
           {"IBUS_ADDRESS=unix:path=/a\nIBUS_ADDRESS=unixexec:path=/p", "unixexec:path=/p"},
           {"#IBUS_ADDRESS=unixexec:path=/p\n", std::nullopt},
           {"IBUS_ADDRESS=\n", std::nullopt},
           {"IBUS_DAEMON_PID=7\n", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(desktop::input_method_address(text), address) << text;
  }
}

}  // namespace
