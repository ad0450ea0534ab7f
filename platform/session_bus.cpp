#include "platform/session_bus.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace desktop {

namespace {

// `value` as an address value: every byte but the few an address may hold
// as they are is written %XX, so that no ';', ',' or '=' in it ends it.
std::string escaped(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : value) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                 c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// One entry, "METHOD:KEY=VALUE,…".
fw::Result<void> socket_entry(std::string_view entry) {
  auto colon = entry.find(':');
  if (colon == std::string_view::npos || entry.substr(0, colon) != "unix")
    return fw::err("the address is not a unix: socket, the only kind used");
  int names = 0, guids = 0;
  std::string_view pairs = entry.substr(colon + 1);
  while (!pairs.empty()) {
    auto comma = pairs.find(',');
    std::string_view pair = pairs.substr(0, comma);
    pairs = comma == std::string_view::npos ? std::string_view() : pairs.substr(comma + 1);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (eq == std::string_view::npos || eq + 1 == pair.size()) return fw::err("a unix: address key without a value");
    if (key == "path" || key == "abstract") {
      ++names;
    } else if (key == "guid") {
      ++guids;
    } else {
      return fw::err("a unix: address with a key other than path=, abstract= or guid= is no socket to connect to");
    }
  }
  if (names != 1 || guids > 1) return fw::err("a unix: address names one socket, by path= or abstract=");
  return {};
}

// The address the environment names; empty where it names none.
std::string named_address() {
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string address = named ? named : "";
  if (address.empty() && runtime) address = "unix:path=" + escaped(std::string(runtime) + "/bus");
  return address;
}

}  // namespace

fw::Result<void> connectable(std::string_view address) {
  if (address.empty()) return fw::err("the address is empty");
  while (true) {
    auto semicolon = address.find(';');
    if (auto entry = socket_entry(address.substr(0, semicolon)); !entry) return entry;
    if (semicolon == std::string_view::npos) return {};
    address.remove_prefix(semicolon + 1);
  }
}

std::optional<std::string> session_address() {
  std::string address = named_address();
  if (address.empty() || !connectable(address)) return std::nullopt;
  return address;
}

QDBusConnection session_bus() {
  std::string address = named_address();
  if (address.empty()) return QDBusConnection::sessionBus();
  if (auto usable = connectable(address); !usable) {
    static std::once_flag said;
    std::call_once(said, [&] {
      std::fprintf(stderr, "Purlow: session bus: DBUS_SESSION_BUS_ADDRESS refused (%s); going on without one\n",
                   usable.error().message.c_str());
    });
    // A name never connected: a connection that is not.
    return QDBusConnection(QStringLiteral("purlow-no-session"));
  }
  // Qt keeps a connection by its name: every call after the first gets it.
  return QDBusConnection::connectToBus(QString::fromLocal8Bit(address), QStringLiteral("purlow-session"));
}

}  // namespace desktop
