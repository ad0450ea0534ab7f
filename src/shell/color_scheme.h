// The desktop's light or dark preference (the settings portal's, as its
// helper passes it on: platform/scheme_feed.h), for one part of the app that
// follows it: dark, light, or none stated, and a call at each change.
#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "platform/scheme_feed.h"

namespace shell {

class ColorScheme {
 public:
  // `changed` runs on the main thread whenever the preference known changes,
  // while this object lives.
  ColorScheme(const desktop::SchemeFeed& feed, std::function<void()> changed) : feed_(feed) {
    QObject::connect(&feed, &desktop::SchemeFeed::changed, &context_, std::move(changed));
  }
  std::optional<bool> prefers_dark() const { return feed_.prefers_dark(); }

 private:
  const desktop::SchemeFeed& feed_;
  QObject context_;  // the connection ends with it
};

}  // namespace shell
