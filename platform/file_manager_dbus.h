// The desktop's file manager over D-Bus (org.freedesktop.FileManager1).
#pragma once

#include <string>

#include "platform/desktop.h"

namespace desktop {

class DbusFileManager final : public FileManager {
 public:
  // ShowItems on the session bus; false when no file manager answers. Blocks
  // for at most a few seconds, so callers run it off the main thread.
  bool show_item(const std::string& path) override;
};

}  // namespace desktop
