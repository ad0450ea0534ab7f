// The tabs of the Firewall page, held by the main window.
#pragma once

#include <cstdint>

namespace firewall {

enum class Tab : uint8_t { Apps, Rules, Blocklists };

}  // namespace firewall
