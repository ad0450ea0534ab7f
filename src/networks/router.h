// The router's WAN byte counters over UPnP: an SSDP search for the Internet
// gateway, its description, then two SOAP actions every 5 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "framework/app.h"

namespace router {

struct Router {
  std::deque<std::pair<double, double>> rates;  // (received, sent) bytes per second, oldest first
  std::optional<std::string> device;            // friendlyName of the gateway found
  std::pair<uint64_t, uint64_t> totals{0, 0};   // (received, sent) since the record was emptied
  bool missing = false;                         // the last discovery found no gateway

  bool operator==(const Router&) const = default;
};

inline constexpr size_t RATES = 120;
inline constexpr std::string_view DEVICE_TYPE = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
inline constexpr std::string_view SERVICE_TYPE = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";

// Where the SSDP search goes and how long it waits for the first answer.
struct Target {
  std::string addr = build::SSDP_ADDR;
  uint16_t port = build::SSDP_PORT;
  std::chrono::milliseconds wait{3000};
};

// Reads the counters every 5 seconds into the application-wide Router while
// the `router` setting is on.
void run(fw::App& app, Target target = {});

// The LOCATION of the first SSDP answer, when it is an http:// address on the
// host that sent the answer. Blocking.
std::optional<std::string> discover(const Target& target = {});
// curl's output with `extra` arguments (addresses only after "--url"; plain
// http only), or none when curl fails. Blocking.
std::optional<std::string> curl(const std::vector<std::string>& extra);
// (device name, absolute control URL of the WANCommonInterfaceConfig service)
// from the description found at `location`; the control URL must lie on the
// location's host.
std::optional<std::pair<std::string, std::string>> describe(std::string_view location, std::string_view description);
// The trimmed text of the first <name> element at or after byte `pos`.
std::optional<std::string> tag(std::string_view text, std::string_view name, size_t pos);
// One counter from the gateway ("GetTotalBytesReceived" or "GetTotalBytesSent"). Blocking.
std::optional<uint64_t> soap(const std::string& control, std::string_view action);

// The host of a plain "http://host[:port][/path]" address; none for anything else.
std::optional<std::string> http_host(std::string_view url);
// The growth of a counter from `old` to `now`, allowing for a 32-bit wrap.
uint64_t delta(uint64_t old, uint64_t now);

}  // namespace router
