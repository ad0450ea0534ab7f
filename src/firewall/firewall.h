// The Firewall page's operations on the record.
#pragma once

#include <string>

#include "framework/app.h"

namespace firewall {

// Removes every block list with this address; when `on`, appends it anew
// (never downloaded). Saves "firewall.json"; the caller pushes and fetches.
void set_list(fw::App& app, const std::string& url, bool on, bool own);

}  // namespace firewall
