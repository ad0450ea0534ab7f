// The app's foreground: Qt's event loop on the main thread.
#pragma once

#include <QtCore/qnamespace.h>
#include <memory>

#include "executor.h"

namespace fw {

// Qt's kind of timer for a wait of `d`. Waits of a second or more (the app's
// periodic loops) end on whole seconds of the clock, so that loops due in the
// same second wake the app once between them; shorter ones end on time.
Qt::TimerType timer_kind(Duration d);

class QtTimers;

class QtForeground final : public Foreground {
 public:
  QtForeground();
  ~QtForeground() override;

  void post(std::function<void()> f) override;
  TimerId after(Duration d, std::function<void()> f) override;
  void cancel(TimerId id) override;
  platform::Clock& clock() override { return platform::clock(); }

 private:
  std::unique_ptr<QtTimers> timers_;  // lives on the main thread
};

}  // namespace fw
