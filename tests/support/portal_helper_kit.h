// The settings portal's helper as built: the program the app's side of the
// desktop's light or dark starts (see platform/scheme_feed.h).
#pragma once

#include <string>

namespace testkit {

inline const std::string PORTAL_HELPER = PURLOW_BIN_DIR "/platform/purlow-portal";

}  // namespace testkit
