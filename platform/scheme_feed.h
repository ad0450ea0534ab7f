// The desktop's light or dark for the app, which the settings portal will not
// tell the app itself (it answers no process closed to debuggers): the portal
// helper (purlow-portal) asks it and passes the preference and its changes
// over a pipe, read here on the main loop. The helper runs as the user's
// program: without the app's group, with none of the app's descriptors but
// its pipes and standard error, with nothing of the environment but the
// session bus address; it ends with this object, or with the app.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/scheme_lines.h"

namespace desktop {

// Where the installed app's helper lies.
std::string portal_helper();

class SchemeFeed final : public QObject {
  Q_OBJECT

 public:
  // Runs `helper` on the session bus at `bus` (an address the app may
  // connect to); without a bus, or where the helper cannot start (said on
  // standard error), no preference is ever known.
  SchemeFeed(const std::string& helper, std::optional<std::string> bus);
  // Dark, light, or none stated.
  std::optional<bool> prefers_dark() const { return lines_.dark; }

 signals:
  void changed();

 private:
  void read();
  std::unique_ptr<platform::Companion> helper_;
  std::unique_ptr<QSocketNotifier> notifier_;  // after the helper: gone before its descriptor closes
  SchemeLines lines_;
};

}  // namespace desktop
