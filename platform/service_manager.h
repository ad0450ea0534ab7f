// Telling the service manager (systemd) how the service stands, by its
// notify socket protocol: one datagram of "KEY=VALUE" lines to the socket
// named by $NOTIFY_SOCKET. Without that variable (not started by it, or a
// unit that waits for nothing) there is no one to tell.
#pragma once

#include <string_view>

#include "framework/result.h"

namespace platform {

// Sends `state` (such as "READY=1") when the service manager listens; a
// failure is the system's message.
fw::Result<void> notify_service_manager(std::string_view state);

}  // namespace platform
