// Shared set-up of the usage tests: local time in UTC with the clock on a
// chosen day, an application with its values, and small day builders.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/executor.h"
#include "platform/desktop.h"
#include "usage/store.h"
#include "usage/store_log.h"
#include "testkit.h"

namespace usage_test {

struct Clocked {
  testkit::ScopedTz tz{"UTC"};
  fw::ManualLoop loop;

  // Moves the wall clock to `hour`:30 of the day `key`.
  void today(std::string_view key, int hour = 12) {
    loop.manual_clock().set_wall(*store::parse(key) * 86400 + hour * 3600 + 1800);
  }
};

// A home folder, the clock, an application and a recording notifier.
struct AppFixture : Clocked {
  testkit::TempHome home;
  fw::Background bg{1};
  fw::App app{loop, bg};
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier scoped_notes{notes};

  store::Log& log() { return app.global<store::Log>(); }
};

// A day whose total and single hour 10 hold `total`.
inline store::Day day_of(store::Pair total) {
  store::Day d;
  d.total = total;
  d.hours[10] = total;
  return d;
}

}  // namespace usage_test
