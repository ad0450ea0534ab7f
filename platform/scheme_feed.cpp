/*
 * Starts the portal helper as a companion whose environment holds only the session bus address,
 * watches its output pipe on the Qt main loop, and feeds each read into SchemeLines, emitting
 * changed() when the stated preference moved.
 */
#include "platform/scheme_feed.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "build_settings.h"

namespace desktop {

std::string portal_helper() { return std::string(build::INSTALL_DIR) + "/libexec/purlow/purlow-portal"; }

SchemeFeed::SchemeFeed(const std::string& helper, std::optional<std::string> bus) {
  if (!bus) return;
  auto started = platform::Companion::start({helper}, {"DBUS_SESSION_BUS_ADDRESS=" + *bus});
  if (!started) {
    std::fprintf(stderr, "Purlow: the desktop's light or dark: %s\n", started.error().message.c_str());
    return;
  }
  helper_ = std::move(*started);
  notifier_ = std::make_unique<QSocketNotifier>(helper_->output(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { read(); });
}

// Drains the pipe, whose reads never block, until read returns 0 or fails; EAGAIN or EINTR leave
// the notifier on for the next wake, anything else stops it.
void SchemeFeed::read() {
  char buf[256];
  bool moved = false;
  ssize_t n;
  while ((n = ::read(helper_->output(), buf, sizeof buf)) > 0) moved |= lines_.take({buf, static_cast<size_t>(n)});
  // The helper ended: the last preference it gave stays.
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) notifier_->setEnabled(false);
  // One signal per drain, however many lines came in.
  if (moved) emit changed();
}

}  // namespace desktop
